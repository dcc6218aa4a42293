import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { apiRulesOf } from '../../src/model/api-rules.js';
import { check, definitionFieldRules, listedCertificate, peerUrl, required } from '../../src/model/validators.js';

// The definition the service validates with, read as the build reads it.
const definition = JSON.parse(
  readFileSync(new URL('../../../src/control/restapi/operations/embedded_spec.json', import.meta.url), 'utf8'),
);
const fields = definitionFieldRules(apiRulesOf(definition));
const reasonOf = (value, rules) => check(value, rules)?.key ?? null;

test('peer URLs need a known scheme, a real host and a port in range', () => {
  const cases = [
    ['tcp://192.168.137.23:8007', null],
    ['https://gateway.example.com', null],
    ['ftp://files.example.org:21/dir', null],
    ['http://[fe80::1]:8080', null],
    ['TCP://10.0.0.1:1', null],
    ['tcp://10.0.0.1:65535', null],
    ['192.168.137.23:8007', 'url'], // no scheme
    ['tcp://exa mple.com:80', 'url'],
    ['udp://192.168.137.23:8007', 'scheme'],
    ['tcp://localhost:8007', 'host'],
    ['tcp://my_host.example.com:80', 'host'],
    ['tcp://256.1.1.1:80', 'host'],
    ['tcp://', 'host'],
    ['tcp://host.c0m:80', 'host'],
    ['tcp://example.com:0', 'port'],
    ['tcp://example.com:65536', 'port'],
    ['tcp://example.com:', 'port'],
    ['tcp://example.com:8a', 'port'],
    ['', 'required'],
  ];
  for (const [url, reason] of cases) assert.equal(reasonOf(url, [required, peerUrl]), reason, url);
});

test('names, aliases, CLS types and CLS ids follow the API definition as the service reads it', () => {
  const cases = [
    // Names and aliases: ASCII digits, letters of any script, ".", "-", "_".
    ['name', 'Ärger_1.x', null],
    ['name', 'a-b', null],
    ['name', '...', null],
    ['name', '', 'required'],
    ['name', 'a b', 'name'],
    ['name', 'a/b', 'name'],
    ['name', '<x>', 'name'],
    ['name', '١٢', 'name'], // digits of another script: RE2's \d is ASCII
    ['name', '..', 'dots'],
    ['alias', 'Zert.1', null],
    ['alias', 'a b', 'name'],
    ['alias', '.', 'dots'],
    // CLS types: RE2's \w is ASCII letters, digits and "_"; 1 to 200.
    ['clsType', 'EMT.v2-a_b', null],
    ['clsType', 'x'.repeat(200), null],
    ['clsType', 'Zähler', 'clsType'],
    ['clsType', 'a|b', 'clsType'],
    ['clsType', 'x'.repeat(201), 'length'],
    // CLS ids: 1 to 200 characters of any kind, counted as characters.
    ['clsId', 'Zähler 7/b', null],
    ['clsId', '😀'.repeat(200), null],
    ['clsId', 'x'.repeat(201), 'length'],
    ['clsId', '..', 'dots'],
    ['clsId', '  ', 'required'],
  ];
  for (const [field, value, reason] of cases) assert.equal(reasonOf(value, fields[field]), reason, `${field} ${value}`);
  assert.deepEqual(check('x'.repeat(201), fields.clsId), { key: 'length', params: { min: 1, max: 200 } });
});

test('the rules are the definition\'s own, and a definition without them fails the build', () => {
  const rules = apiRulesOf(definition);
  assert.equal(rules.clsType.pattern, definition.definitions.MultiplexProfile.properties.cls_type.pattern);
  assert.equal(rules.name.pattern, definition.definitions.CommunicationProfile.properties.name.pattern);
  const { cls_id: _gone, ...rest } = definition.definitions.MultiplexProfile.properties;
  const lacking = { definitions: { ...definition.definitions, MultiplexProfile: { properties: rest } } };
  assert.throws(() => apiRulesOf(lacking), /MultiplexProfile\.cls_id/);
});

test('a HAN certificate must be one of the listed aliases', () => {
  const listed = listedCertificate(['cert1', 'cert2']);
  assert.equal(listed('cert2'), null);
  assert.deepEqual(listed('TLS-CLIENT'), { key: 'certificate' });
});
