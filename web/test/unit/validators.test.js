import assert from 'node:assert/strict';
import { test } from 'node:test';
import { alphaDash, check, peerUrl, required } from '../../src/model/validators.js';

test('peer URLs need a known scheme, a real host and a port in range', () => {
  const accepted = [
    'tcp://192.168.137.23:8007',
    'https://gateway.example.com',
    'ftp://files.example.org:21/dir',
    'http://[fe80::1]:8080',
    'TCP://10.0.0.1:1',
    'tcp://10.0.0.1:65535',
  ];
  const refused = [
    '192.168.137.23:8007', // no scheme
    'udp://192.168.137.23:8007',
    'tcp://localhost:8007',
    'tcp://my_host.example.com:80',
    'tcp://example.com:0',
    'tcp://example.com:65536',
    'tcp://example.com:',
    'tcp://example.com:8a',
    'tcp://256.1.1.1:80',
    'tcp://',
    'tcp://host.c0m:80',
    'tcp://exa mple.com:80',
    '',
  ];
  for (const url of accepted) assert.equal(peerUrl(url), '', url);
  for (const url of refused) assert.notEqual(check(url, [required, peerUrl]), '', url);
});

test('names allow letters, digits, dashes and underscores only', () => {
  for (const name of ['abc', 'Zähler_1', 'a-b']) assert.equal(check(name, [required, alphaDash]), '', name);
  for (const name of ['', 'a b', 'a.b', 'a/b', '<x>']) assert.notEqual(check(name, [required, alphaDash]), '', name);
});
