// The console in Chromium against the running service: every page, the
// bodies it sends, the language switch, and that nothing is loaded from
// outside the service.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { artifacts, launchBrowser, recordRequests, startService } from './service.js';

let service;
let browser;
let context;
let page;
let requests;

const shots = join(artifacts, 'screenshots');

async function shot(name) {
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

async function open(hash) {
  await page.goto(`${service.origin}/ui/#${hash}`);
}

// The bodies of the POSTs sent to `path` since `from`.
function posted(path, from) {
  return requests.slice(from).filter((r) => r.method === 'POST' && r.url.pathname === path).map((r) => r.body);
}

function called(from) {
  return requests.slice(from).map((r) => `${r.method} ${r.url.pathname}`);
}

// Waits until the page has sent a request matching `method path`.
async function waitForCall(method, path) {
  await page.waitForRequest((r) => r.method() === method && new URL(r.url()).pathname === path);
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  service = await startService();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1300, height: 900 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: service.origin });
  page = await context.newPage();
  requests = recordRequests(page);
  page.on('pageerror', (error) => console.error('page error:', error.message));
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

test('the overview shows the system information', async () => {
  await open('/');
  await page.getByText('WEBTEST-0001').waitFor();
  assert.equal(await page.title(), 'Quendar Orvane');
  await shot('home');
});

test('a certificate is created, shown, copied and deleted', async () => {
  await open('/certificates');
  await page.getByRole('button', { name: 'Create' }).click();
  const generate = page.getByRole('button', { name: 'Generate Certificate' });
  await page.locator('#cert-alias').fill('bad alias');
  assert.equal(await generate.isDisabled(), true, 'an alias with a blank is refused');
  await page.locator('#cert-alias').fill('cert1');
  await shot('certificate-new');
  const from = requests.length;
  await generate.click();
  await page.getByRole('cell', { name: 'cert1' }).waitFor();
  assert.deepEqual(called(from).slice(0, 2), ['GET /certificates/generateCert/cert1', 'GET /certificates']);
  await shot('certificates');

  await page.getByRole('link', { name: 'View' }).click();
  const data = page.locator('.cert-data');
  await data.filter({ hasText: /^[0-9a-f]{100,}$/ }).waitFor();
  await shot('certificate-view');
  await page.getByRole('button', { name: 'Copy certificate data' }).click();
  await page.waitForFunction(
    async (hex) => (await navigator.clipboard.readText()) === hex,
    (await data.textContent()).trim(),
  );
  await page.getByRole('button', { name: 'Show certificate' }).click();
  await page.locator('pre.cert-info').filter({ hasText: /\S/ }).waitFor();
  await shot('certificate-info');
  await page.locator('.modal .btn-close').click();

  // A second one to keep for the profiles.
  await open('/certificates');
  await page.getByRole('button', { name: 'Create' }).click();
  await page.locator('#cert-alias').fill('cert2');
  await page.getByRole('button', { name: 'Generate Certificate' }).click();
  await page.getByRole('cell', { name: 'cert2' }).waitFor();

  await page.getByRole('row', { name: /cert1/ }).getByRole('link', { name: 'View' }).click();
  await page.getByRole('button', { name: 'Delete' }).click();
  await page.getByText("Delete the Certificate profile 'cert1' ?").waitFor();
  const deleting = requests.length;
  await page.getByRole('button', { name: 'Yes' }).click();
  await page.waitForURL(/#\/certificates$/);
  await page.getByRole('cell', { name: 'cert2' }).waitFor();
  assert.ok(called(deleting).includes('DELETE /certificates/cert1'));
  assert.equal(await page.getByRole('cell', { name: 'cert1' }).count(), 0);
});

test('a profile is created, edited, activated, tested and deleted', async () => {
  await open('/commprofile/create');
  const save = page.getByRole('button', { name: 'Speichern' });
  await page.locator('#cp-name').fill('meter1');
  await page.locator('#cp-start-manual').check();
  for (const bad of ['127.0.0.1:8007', 'udp://127.0.0.1:8007', 'tcp://localhost:8007']) {
    await page.locator('#cp-han-url').fill(bad);
    assert.equal(await save.isDisabled(), true, bad);
  }
  await page.locator('#cp-han-url').fill('tcp://127.0.0.2:8007');
  await page.locator('#cp-local-url').fill('tcp://127.0.0.1:18001');
  await page.locator('#cp-han-cert').selectOption('cert2');
  await shot('commprofile-create');
  let from = requests.length;
  await save.click();
  await page.waitForURL(/#\/commprofiles$/);
  assert.deepEqual(posted('/config/communication', from), [
    {
      name: 'meter1',
      start_type: 'MANUAL',
      han_peer: { dest_address: 'tcp://127.0.0.2:8007', int_cert: 'cert2', ext_cert: 'AUTO' },
      local_peer: { dest_address: 'tcp://127.0.0.1:18001' },
      retry_times: [5, 15],
    },
  ]);
  const row = page.getByRole('row', { name: /meter1/ });
  await row.waitFor();
  await shot('commprofiles');

  // Edit: switch to the TLS gateway; int_cert becomes TLS-CLIENT.
  await row.getByRole('link', { name: 'Edit' }).click();
  await page.waitForFunction(() => document.querySelector('#cp-name')?.value === 'meter1');
  await page.locator('#cp-gw-tls').check();
  assert.equal(await page.locator('#cp-han-cert').count(), 0, 'no HAN certificate for TLS');
  assert.equal(await page.getByText('TLS-Gateway Url').count(), 1);
  await shot('commprofile-edit');
  from = requests.length;
  await page.getByRole('button', { name: 'Speichern' }).click();
  await page.getByText('The profile was saved.').waitFor();
  const [edited] = posted('/config/communication', from);
  assert.equal(edited.start_type, 'TLS_MANUAL');
  assert.equal(edited.han_peer.int_cert, 'TLS-CLIENT');
  assert.equal(edited.han_peer.ext_cert, 'AUTO');
  assert.deepEqual(edited.retry_times, [5, 15]);

  // Activate from the list: the state button calls activate/true and the
  // list comes back showing the profile active.
  await open('/commprofiles');
  const state = page.getByRole('row', { name: /meter1/ }).locator('.state-button');
  await state.filter({ hasText: 'Inactive' }).waitFor();
  from = requests.length;
  await state.click();
  await waitForCall('GET', '/config/communication/meter1/activate/true');
  await state.filter({ hasText: /^\s*Active\s*$/ }).waitFor();
  await page.getByRole('row', { name: /meter1/ }).locator('.badge').waitFor();
  await shot('commprofiles-active');
  await state.click();
  await waitForCall('GET', '/config/communication/meter1/activate/false');
  await state.filter({ hasText: 'Inactive' }).waitFor();

  // Test: a dialog with one badge per result.
  await page.getByRole('row', { name: /meter1/ }).getByRole('button', { name: 'Test' }).click();
  await page.getByText('Testresult').waitFor();
  const badges = page.locator('.modal .badge');
  await badges.first().waitFor();
  for (const text of await badges.allTextContents()) assert.match(text, /^(OK|NOT OK)$/);
  await shot('commprofile-test');
  await page.locator('.modal .btn-close').click();

  // Delete from the edit page.
  await page.getByRole('row', { name: /meter1/ }).getByRole('link', { name: 'Edit' }).click();
  await page.waitForFunction(() => document.querySelector('#cp-name')?.value === 'meter1');
  await page.getByRole('button', { name: 'Delete' }).click();
  await page.getByText('Are you shure?').waitFor();
  await page.getByRole('button', { name: 'Yes' }).click();
  await page.waitForURL(/#\/commprofiles$/);
  await page.getByText('No communication profiles available').waitFor();
  await shot('commprofiles-empty');
});

test('a multiplex profile is created, edited and deleted', async () => {
  await open('/commprofile/create');
  await page.locator('#cp-name').fill('muxer');
  await page.locator('#cp-multiplex').check();
  assert.equal(await page.locator('#cp-local-url').count(), 0, 'no local address with multiplexing');
  await page.locator('#cp-han-url').fill('tcp://127.0.0.2:8008');
  await page.locator('#cp-han-cert').selectOption('cert2');
  let from = requests.length;
  await page.getByRole('button', { name: 'Speichern' }).click();
  await page.waitForURL(/#\/commprofiles$/);
  const [profile] = posted('/config/communication', from);
  assert.equal(profile.start_type, 'MUX_AUTO');
  assert.deepEqual(profile.local_peer, { dest_address: 'tcp://127.0.0.1:80' });

  await page.getByRole('row', { name: /muxer/ }).getByRole('link', { name: 'Details' }).click();
  await page.getByText('No QVM profiles available').waitFor();
  await page.getByRole('link', { name: 'Create' }).click();
  await page.getByText('Communication profile: muxer').waitFor();
  await page.locator('#mux-clsId').fill('meter_7');
  await page.locator('#mux-clsType').fill('EMT');
  await page.locator('#mux-destUrl').fill('tcp://127.0.0.1:2121');
  await page.locator('#mux-passive').check();
  await page.locator('#mux-prot_FTP').check();
  await shot('muxprofile-create');
  from = requests.length;
  await page.getByRole('button', { name: 'Speichern' }).click();
  await page.getByText('The profile was saved.').waitFor();
  assert.deepEqual(posted('/config/mux/muxer', from), [
    { cls_id: 'meter_7', cls_type: 'EMT', dest_address: 'tcp://127.0.0.1:2121', protocol: '_FTP', conn_type: 'PASSIVE_FTP' },
  ]);

  await page.getByRole('link', { name: 'Back' }).click();
  const row = page.getByRole('row', { name: /meter_7/ });
  await row.waitFor();
  await shot('muxprofiles');
  await row.getByRole('link', { name: 'Edit' }).click();
  await page.waitForFunction(() => document.querySelector('#mux-clsId')?.value === 'meter_7');
  await page.locator('#mux-active').check();
  await page.locator('#mux-prot_HTTPS_PROXY').check();
  await page.locator('#mux-destUrl').fill('tcp://127.0.0.1:3128');
  await shot('muxprofile-edit');
  from = requests.length;
  await page.getByRole('button', { name: 'Speichern' }).click();
  await page.getByText('The profile was saved.').waitFor();
  const [mux] = posted('/config/mux/muxer', from);
  assert.equal(mux.conn_type, 'ACTIVE_HTTPS_PROXY');
  assert.equal(mux.protocol, '_HTTPS_PROXY');
  assert.equal(mux.dest_address, 'tcp://127.0.0.1:3128');

  await page.getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('button', { name: 'Yes' }).click();
  await page.waitForURL(/#\/muxprofiles\/muxer$/);
  await page.getByText('No QVM profiles available').waitFor();
  assert.ok(called(from).includes('DELETE /config/mux/muxer/EMT/meter_7'));
});

test('a refused save shows the answer body as text and keeps the form', async () => {
  // A passive multiplex profile needs a host: the service refuses this one.
  await open('/muxprofile/create/muxer');
  await page.locator('#mux-clsId').fill('meter_8');
  await page.locator('#mux-clsType').fill('EMT');
  await page.locator('#mux-destUrl').fill('tcp://:8080');
  await page.getByRole('button', { name: 'Speichern' }).click();
  const alert = page.locator('.alert-danger');
  await alert.waitFor();
  assert.match(await alert.locator('div').first().textContent(), /^Request failed with status code 4\d\d$/);
  assert.match(await alert.locator('pre').textContent(), /dest_address/);
  assert.equal(await page.locator('#mux-clsId').inputValue(), 'meter_8');
  await shot('muxprofile-create-refused');
});

test('German is chosen at once and kept over a reload', async () => {
  await open('/settings');
  await shot('settings');
  await page.getByRole('button', { name: 'DE' }).click();
  await page.getByRole('heading', { name: 'Einstellungen' }).waitFor();
  assert.equal(await page.getByRole('link', { name: 'Kommunikationsprofile' }).count(), 1);
  await page.reload();
  await page.getByRole('heading', { name: 'Einstellungen' }).waitFor();
  await open('/commprofiles');
  await page.getByRole('heading', { name: 'Kommunikationsprofile' }).waitFor();
  await shot('commprofiles-de');
  await open('/settings');
  await page.getByRole('button', { name: 'EN' }).click();
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
});

test('unknown pages show the not-found page', async () => {
  await open('/no/such/page');
  await page.getByText('Page not found').waitFor();
  await shot('not-found');
});

test('the console asked nothing of any other host', () => {
  const origin = new URL(service.origin);
  const outside = requests.filter((r) => r.url.protocol !== 'data:' && r.url.host !== origin.host);
  assert.deepEqual(outside.map((r) => r.url.href), []);
});

test('the API viewer and the reference page load with every request going to the service', async () => {
  for (const [path, name] of [['/swagger/', 'swagger'], ['/docs', 'docs']]) {
    const viewer = await context.newPage();
    const seen = recordRequests(viewer);
    await viewer.goto(`${service.origin}${path}`);
    await viewer.waitForLoadState('networkidle');
    if (path === '/swagger/') await viewer.getByText('Orvane Kontrollkanal').first().waitFor();
    await viewer.screenshot({ path: join(shots, `${name}.png`), fullPage: false });
    const outside = seen.filter((r) => r.url.protocol !== 'data:' && r.url.hostname !== '127.0.0.1');
    assert.deepEqual(outside.map((r) => r.url.href), [], path);
    assert.ok(seen.some((r) => r.url.pathname === '/swagger/swagger.json' || r.url.pathname === '/swagger.json'), path);
    await viewer.close();
  }
});
