import assert from 'node:assert/strict';
import { test } from 'node:test';
import { connTypeOf, formFieldsOfConnType, muxBody, muxToForm, newMuxForm } from '../../src/model/mux-profile.js';

const CONN_TYPES = [
  ['ACTIVE', true, ''],
  ['PASSIVE', false, ''],
  ['ACTIVE_FTP', true, '_FTP'],
  ['PASSIVE_FTP', false, '_FTP'],
  ['ACTIVE_HTTPS_PROXY', true, '_HTTPS_PROXY'],
  ['PASSIVE_HTTPS_PROXY', false, '_HTTPS_PROXY'],
];

test('connection types map to the form fields and back', () => {
  for (const [connType, active, protocol] of CONN_TYPES) {
    assert.deepEqual(formFieldsOfConnType(connType), { active, protocol }, connType);
    assert.equal(connTypeOf({ active, protocol }), connType);
  }
});

test('passive FTP sends PASSIVE_FTP and _FTP and keeps the certificates', () => {
  const stored = { cls_id: 'a', cls_type: 'b', conn_type: 'ACTIVE', dest_address: 'tcp://:80', ext_cert: 'E', int_cert: 'I' };
  const form = { ...muxToForm(stored), active: false, protocol: '_FTP', destUrl: 'tcp://127.0.0.1:21' };
  assert.deepEqual(muxBody(stored, form), {
    cls_id: 'a',
    cls_type: 'b',
    conn_type: 'PASSIVE_FTP',
    dest_address: 'tcp://127.0.0.1:21',
    ext_cert: 'E',
    int_cert: 'I',
    protocol: '_FTP',
  });
});

test('a new form is passive plain TCP', () => {
  assert.deepEqual(muxBody({}, { ...newMuxForm(), clsId: 'i', clsType: 't', destUrl: 'd' }), {
    cls_id: 'i',
    cls_type: 't',
    dest_address: 'd',
    protocol: '',
    conn_type: 'PASSIVE',
  });
});

test('a copy the page keeps as reactive state is sent as plain data', async () => {
  const { reactive, ref } = await import('vue');
  const stored = { cls_id: 'a', cls_type: 'b', conn_type: 'ACTIVE', dest_address: 'tcp://:80', ext_cert: 'E' };
  assert.equal(muxBody(reactive(stored), muxToForm(stored)).ext_cert, 'E');
  assert.equal(muxBody(ref({}).value, newMuxForm()).conn_type, 'PASSIVE');
});
