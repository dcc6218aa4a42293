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

test('the console calls exactly its sixteen operations, each by its relative path', async () => {
  const mux = { cls_id: 'i' };
  const profile = { name: 'p 1' };
  const OPERATIONS = [
    ['getStatus', [], 'GET /system/info'],
    ['getCommProfiles', [], 'GET /config/communication'],
    ['getCommProfile', ['p 1'], 'GET /config/communication/p%201'],
    ['testCommProfile', ['p'], 'GET /config/communication/p/test'],
    ['activateCommProfile', ['p 1', false], 'GET /config/communication/p%201/activate/false'],
    ['saveCommProfile', [profile], 'POST /config/communication', profile],
    ['deleteCommProfile', ['p'], 'DELETE /config/communication/p'],
    ['getCertProfiles', [], 'GET /certificates'],
    ['getCertProfile', ['c/1'], 'GET /certificates/c%2F1'],
    ['generateCertProfile', ['c1'], 'GET /certificates/generateCert/c1'],
    ['getCertInfo', ['c1'], 'GET /certificates/info/c1'],
    ['deleteCertProfile', ['c1'], 'DELETE /certificates/c1'],
    ['getMuxProfiles', ['p'], 'GET /config/mux/p'],
    ['getMuxProfile', ['p', 't|x', 'id'], 'GET /config/mux/p/t%7Cx/id'],
    ['saveMuxProfile', ['p?', mux], 'POST /config/mux/p%3F', mux],
    ['deleteMuxProfile', ['p', 't', 'i d'], 'DELETE /config/mux/p/t/i%20d'],
  ];
  assert.deepEqual(Object.keys(api).sort(), OPERATIONS.map(([name]) => name).sort());
  for (const [name, args, call, body] of OPERATIONS) {
    const calls = [];
    globalThis.fetch = fakeFetch(200, '[]', calls);
    await api[name](...args);
    assert.equal(`${calls[0].init.method} ${calls[0].url}`, call, name);
    assert.equal(calls[0].init.body, body === undefined ? undefined : JSON.stringify(body), name);
  }
});
