import assert from 'node:assert/strict';
import { test } from 'node:test';
import { path, request, RequestError } from '../../src/api/http.js';
import { api } from '../../src/api/orvane.js';

function fakeFetch(status, text, calls = []) {
  return async (url, init) => {
    calls.push({ url, init });
    return { ok: status >= 200 && status < 300, status, text: async () => text };
  };
}

test('a failed call names its status code and carries the answer body', async () => {
  await assert.rejects(request('GET', '/x', undefined, fakeFetch(422, '{"code":602}')), (error) => {
    assert.ok(error instanceof RequestError);
    assert.equal(error.message, 'Request failed with status code 422');
    assert.equal(error.body, '{"code":602}');
    return true;
  });
});

test('bodies go out as JSON and come back parsed; an empty answer is null', async () => {
  const calls = [];
  assert.deepEqual(await request('POST', '/y', { a: 1 }, fakeFetch(200, '{"b":2}\n', calls)), { b: 2 });
  assert.equal(calls[0].init.body, '{"a":1}');
  assert.equal(calls[0].init.headers['Content-Type'], 'application/json');
  assert.equal(await request('DELETE', '/z', undefined, fakeFetch(204, '')), null);
});

test('path parts are encoded so that no name changes the path', () => {
  assert.equal(path`/config/mux/${'a/b'}/${'x?y'}/${'#1 2'}`, '/config/mux/a%2Fb/x%3Fy/%231%202');
});

test('the console calls the operations by their paths', async () => {
  const calls = [];
  globalThis.fetch = fakeFetch(200, '[]', calls);
  await api.activateCommProfile('p 1', false);
  await api.getMuxProfile('p', 't|x', 'id');
  await api.generateCertProfile('c1');
  assert.deepEqual(
    calls.map((c) => `${c.init.method} ${c.url}`),
    ['GET /config/communication/p%201/activate/false', 'GET /config/mux/p/t%7Cx/id', 'GET /certificates/generateCert/c1'],
  );
});
