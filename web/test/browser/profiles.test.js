// The profile and multiplex pages in Chromium against the running service:
// each flow, and the request bodies compared with what the console must send.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useSession } from './session.js';

const s = useSession((session) => session.makeCertificate('cert2'));
const { shot, open, posted, called, waitForCall } = s;

test('a profile is created, edited, activated, tested and deleted', async () => {
  await open('/commprofile/create');
  const save = s.page.getByRole('button', { name: 'Speichern', exact: true });
  await s.page.locator('#cp-name').fill('meter1');
  await s.page.locator('#cp-start-manual').check();
  for (const bad of ['127.0.0.1:8007', 'udp://127.0.0.1:8007', 'tcp://localhost:8007']) {
    await s.page.locator('#cp-han-url').fill(bad);
    assert.equal(await save.isDisabled(), true, bad);
  }
  await s.page.locator('#cp-han-url').fill('tcp://127.0.0.2:8007');
  await s.page.locator('#cp-local-url').fill('tcp://127.0.0.1:18001');
  await s.page.locator('#cp-han-cert').selectOption('cert2');
  await shot('commprofile-create');
  let from = s.requests.length;
  await save.click();
  await s.page.waitForURL(/#\/commprofiles$/);
  assert.deepEqual(posted('/config/communication', from), [
    {
      name: 'meter1',
      start_type: 'MANUAL',
      han_peer: { dest_address: 'tcp://127.0.0.2:8007', int_cert: 'cert2', ext_cert: 'AUTO' },
      local_peer: { dest_address: 'tcp://127.0.0.1:18001' },
      retry_times: [5, 15],
    },
  ]);
  const row = s.page.getByRole('row', { name: /meter1/ });
  await row.waitFor();
  await shot('commprofiles');

  // Edit: switch to the TLS gateway; int_cert becomes TLS-CLIENT.
  await row.getByRole('link', { name: 'Edit', exact: true }).click();
  await s.page.waitForFunction(() => document.querySelector('#cp-name')?.value === 'meter1');
  await s.page.locator('#cp-gw-tls').check();
  assert.equal(await s.page.locator('#cp-han-cert').count(), 0, 'no HAN certificate for TLS');
  assert.equal(await s.page.getByText('TLS-Gateway Url').count(), 1);
  await shot('commprofile-edit');
  from = s.requests.length;
  await s.page.getByRole('button', { name: 'Speichern', exact: true }).click();
  // Without a TLS client certificate (tls.client is off) the service refuses
  // "TLS-CLIENT": the alert shows the status and the service's own text.
  const alert = s.page.locator('.alert-danger');
  await alert.waitFor();
  assert.equal((await alert.locator('div').first().textContent()).trim(), 'Request failed with status code 422');
  assert.match(await alert.locator('pre').textContent(), /"message"/);
  assert.equal(await s.page.locator('#cp-gw-tls').isChecked(), true, 'the form keeps its contents');
  const [edited] = posted('/config/communication', from);
  assert.equal(edited.start_type, 'TLS_MANUAL');
  assert.equal(edited.han_peer.int_cert, 'TLS-CLIENT');
  assert.equal(edited.han_peer.ext_cert, 'AUTO');
  assert.deepEqual(edited.retry_times, [5, 15]);

  // Activate from the list: the state button calls activate/true and the
  // list comes back showing the profile active.
  await open('/commprofiles');
  const state = s.page.getByRole('row', { name: /meter1/ }).locator('.state-button');
  await state.filter({ hasText: 'Inactive' }).waitFor();
  from = s.requests.length;
  const activated = waitForCall('GET', '/config/communication/meter1/activate/true');
  await state.click();
  await activated;
  await state.filter({ hasText: /^\s*Active\s*$/ }).waitFor();
  await s.page.getByRole('row', { name: /meter1/ }).locator('.badge').waitFor();
  await shot('commprofiles-active');
  const deactivated = waitForCall('GET', '/config/communication/meter1/activate/false');
  await state.click();
  await deactivated;
  await state.filter({ hasText: 'Inactive' }).waitFor();

  // Test: a dialog with one badge per result.
  await s.page.getByRole('row', { name: /meter1/ }).getByRole('button', { name: 'Test', exact: true }).click();
  await s.page.getByText('Testresult').waitFor();
  const badges = s.page.locator('.modal .badge');
  await badges.first().waitFor();
  for (const text of await badges.allTextContents()) assert.match(text, /^(OK|NOT OK)$/);
  await shot('commprofile-test');
  await s.page.locator('.modal .btn-close').click();

  // Delete from the edit page.
  await s.page.getByRole('row', { name: /meter1/ }).getByRole('link', { name: 'Edit', exact: true }).click();
  await s.page.waitForFunction(() => document.querySelector('#cp-name')?.value === 'meter1');
  await s.page.getByRole('button', { name: 'Delete', exact: true }).click();
  await s.page.getByText('Are you shure?').waitFor();
  await s.page.getByRole('button', { name: 'Yes', exact: true }).click();
  await s.page.waitForURL(/#\/commprofiles$/);
  await s.page.getByText('No communication profiles available').waitFor();
  await shot('commprofiles-empty');
});

test('a multiplex profile is created, edited and deleted', async () => {
  await open('/commprofile/create');
  await s.page.locator('#cp-name').fill('muxer');
  await s.page.locator('#cp-multiplex').check();
  assert.equal(await s.page.locator('#cp-local-url').count(), 0, 'no local address with multiplexing');
  await s.page.locator('#cp-han-url').fill('tcp://127.0.0.2:8008');
  await s.page.locator('#cp-han-cert').selectOption('cert2');
  let from = s.requests.length;
  await s.page.getByRole('button', { name: 'Speichern', exact: true }).click();
  await s.page.waitForURL(/#\/commprofiles$/);
  const [profile] = posted('/config/communication', from);
  assert.equal(profile.start_type, 'MUX_AUTO');
  assert.deepEqual(profile.local_peer, { dest_address: 'tcp://127.0.0.1:80' });

  await s.page.getByRole('row', { name: /muxer/ }).getByRole('link', { name: 'Details', exact: true }).click();
  await s.page.getByText('No QVM profiles available').waitFor();
  await s.page.getByRole('link', { name: 'Create', exact: true }).click();
  await s.page.getByText('Communication profile: muxer').waitFor();
  await s.page.locator('#mux-clsId').fill('meter_7');
  await s.page.locator('#mux-clsType').fill('EMT');
  await s.page.locator('#mux-destUrl').fill('tcp://127.0.0.1:2121');
  await s.page.locator('#mux-passive').check();
  await s.page.locator('#mux-prot_FTP').check();
  await shot('muxprofile-create');
  from = s.requests.length;
  await s.saveAndSeeNotice(s.page.getByRole('button', { name: 'Speichern', exact: true }), 'The profile was saved.');
  assert.deepEqual(posted('/config/mux/muxer', from), [
    { cls_id: 'meter_7', cls_type: 'EMT', dest_address: 'tcp://127.0.0.1:2121', protocol: '_FTP', conn_type: 'PASSIVE_FTP' },
  ]);

  await s.page.getByRole('link', { name: 'Back', exact: true }).click();
  const row = s.page.getByRole('row', { name: /meter_7/ });
  await row.waitFor();
  await shot('muxprofiles');
  await row.getByRole('link', { name: 'Edit', exact: true }).click();
  await s.page.waitForFunction(() => document.querySelector('#mux-clsId')?.value === 'meter_7');
  await s.page.locator('#mux-active').check();
  await s.page.locator('#mux-prot_HTTPS_PROXY').check();
  await s.page.locator('#mux-destUrl').fill('tcp://127.0.0.1:3128');
  await shot('muxprofile-edit');
  from = s.requests.length;
  await s.saveAndSeeNotice(s.page.getByRole('button', { name: 'Speichern', exact: true }), 'The profile was saved.');
  const [mux] = posted('/config/mux/muxer', from);
  assert.equal(mux.conn_type, 'ACTIVE_HTTPS_PROXY');
  assert.equal(mux.protocol, '_HTTPS_PROXY');
  assert.equal(mux.dest_address, 'tcp://127.0.0.1:3128');

  await s.page.getByRole('button', { name: 'Delete', exact: true }).click();
  await s.page.getByRole('button', { name: 'Yes', exact: true }).click();
  await s.page.waitForURL(/#\/muxprofiles\/muxer$/);
  await s.page.getByText('No QVM profiles available').waitFor();
  assert.ok(called(from).includes('DELETE /config/mux/muxer/EMT/meter_7'));
});

test('a refused save shows the answer body as text and keeps the form', async () => {
  // A passive multiplex profile needs a host: the service refuses this one.
  await open('/muxprofile/create/muxer');
  await s.page.locator('#mux-clsId').fill('meter_8');
  await s.page.locator('#mux-clsType').fill('EMT');
  await s.page.locator('#mux-destUrl').fill('tcp://:8080');
  await s.page.getByRole('button', { name: 'Speichern', exact: true }).click();
  const alert = s.page.locator('.alert-danger');
  await alert.waitFor();
  assert.match(await alert.locator('div').first().textContent(), /^Request failed with status code 4\d\d$/);
  assert.match(await alert.locator('pre').textContent(), /dest_address/);
  assert.equal(await s.page.locator('#mux-clsId').inputValue(), 'meter_8');
  await shot('muxprofile-create-refused');
});


test('a switch the service refuses stops the spinner and shows an alert', async () => {
  const profile = {
    name: 'gone',
    start_type: 'MANUAL',
    han_peer: { dest_address: 'tcp://127.0.0.2:8009', int_cert: 'cert2', ext_cert: 'AUTO' },
    local_peer: { dest_address: 'tcp://127.0.0.1:18009' },
    retry_times: [5, 15],
  };
  await s.call('POST', '/config/communication', profile);
  await open('/commprofiles');
  const state = s.page.getByRole('row', { name: /gone/ }).locator('.state-button');
  await state.filter({ hasText: 'Inactive' }).waitFor();
  // Deleted behind the page's back: the switch it still offers must fail.
  await s.call('DELETE', '/config/communication/gone');
  await state.click();
  const alert = s.page.locator('.alert-danger');
  await alert.waitFor();
  assert.match(await alert.locator('div').first().textContent(), /^Request failed with status code 4\d\d$/);
  await s.page.waitForFunction(() => {
    const button = document.querySelector('.state-button');
    return button && !button.disabled && !button.querySelector('.spinner-border');
  });
  await shot('commprofiles-switch-refused');
});
