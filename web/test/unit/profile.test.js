import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  formFieldsOfStartType,
  newProfileForm,
  profileBody,
  profileToForm,
  startTypeOf,
} from '../../src/model/profile.js';

const START_TYPES = [
  ['MANUAL', 'SMGW', 'MANUAL', false],
  ['AUTO', 'SMGW', 'AUTO', false],
  ['MUX_MANUAL', 'SMGW', 'MANUAL', true],
  ['MUX_AUTO', 'SMGW', 'AUTO', true],
  ['TLS_MANUAL', 'TLS', 'MANUAL', false],
  ['TLS_AUTO', 'TLS', 'AUTO', false],
  ['TLS_MUX_MANUAL', 'TLS', 'MANUAL', true],
  ['TLS_MUX_AUTO', 'TLS', 'AUTO', true],
];

test('start types map to the form fields and back', () => {
  for (const [startType, gateway, startMode, multiplex] of START_TYPES) {
    assert.deepEqual(formFieldsOfStartType(startType), { gateway, startMode, multiplex }, startType);
    assert.equal(startTypeOf({ gateway, startMode, multiplex }), startType);
  }
});

test('a stored TLS_MUX_AUTO profile fills the form', () => {
  const form = profileToForm({
    name: 'p1',
    start_type: 'TLS_MUX_AUTO',
    han_peer: { dest_address: 'tcp://10.1.2.3:443', int_cert: 'TLS-CLIENT', ext_cert: 'AUTO' },
    local_peer: { dest_address: 'tcp://127.0.0.1:80' },
    state: { active: true },
  });
  assert.equal(form.gateway, 'TLS');
  assert.equal(form.startMode, 'AUTO');
  assert.equal(form.multiplex, true);
  assert.equal(form.useForNtp, false); // absent means false
  assert.equal(form.internalCert, 'TLS-CLIENT');
  assert.equal(form.active, true);
  assert.equal(form.connected, false);
});

test('a new SMGW MANUAL multiplex profile gets the default local address, retry times and AUTO', () => {
  const form = {
    ...newProfileForm(),
    name: 'meter',
    startMode: 'MANUAL',
    multiplex: true,
    hanPeerUrl: 'tcp://192.168.137.23:8007',
    internalCert: 'cert1',
  };
  assert.deepEqual(profileBody({}, form), {
    name: 'meter',
    start_type: 'MUX_MANUAL',
    han_peer: { dest_address: 'tcp://192.168.137.23:8007', int_cert: 'cert1', ext_cert: 'AUTO' },
    local_peer: { dest_address: 'tcp://127.0.0.1:80' },
    retry_times: [5, 15],
  });
});

test('saving keeps the fields the form does not show, and sends TLS-CLIENT for TLS', () => {
  const stored = {
    name: 'old',
    start_type: 'AUTO',
    use_for_ntp: true,
    retry_times: [1, 2, 3],
    han_peer: { dest_address: 'tcp://1.2.3.4:1', int_cert: 'a1', ext_cert: 'abcdef' },
    local_peer: { dest_address: 'tcp://127.0.0.1:5000' },
    mux_profiles: [{ cls_id: 'x', cls_type: 'y', conn_type: 'ACTIVE', dest_address: 'tcp://:1' }],
  };
  const form = { ...profileToForm(stored), gateway: 'TLS', useForNtp: false };
  const body = profileBody(stored, form);
  assert.equal(body.start_type, 'TLS_AUTO');
  assert.equal(body.han_peer.int_cert, 'TLS-CLIENT');
  assert.equal(body.han_peer.ext_cert, 'AUTO');
  assert.equal(body.use_for_ntp, false);
  assert.deepEqual(body.retry_times, [5, 15]);
  assert.deepEqual(body.mux_profiles, stored.mux_profiles);
  assert.notEqual(body.mux_profiles, stored.mux_profiles, 'the copy is not shared');
  assert.equal(body.local_peer.dest_address, 'tcp://127.0.0.1:5000');
  assert.deepEqual(stored.retry_times, [1, 2, 3], 'the stored copy is untouched');
});

test('use_for_ntp stays out of the body while unset', () => {
  const body = profileBody({ use_for_ntp: true }, { ...newProfileForm(), useForNtp: undefined });
  assert.equal('use_for_ntp' in body, false);
});

test('a copy the page keeps as reactive state is sent as plain data', async () => {
  const { reactive } = await import('vue');
  const stored = { name: 'p', start_type: 'AUTO', han_peer: { dest_address: 'tcp://1.2.3.4:1', int_cert: 'a' }, x: [1] };
  const body = profileBody(reactive(stored), profileToForm(stored));
  assert.deepEqual(body.x, [1]);
  assert.equal(body.han_peer.int_cert, 'a');
});
