// The console in Chromium against the running service: the overview, the
// certificates, the language switch, and that neither the console nor the
// API viewer loads anything from outside the service.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { recordRequests } from './service.js';
import { shots, useSession } from './session.js';

const s = useSession();
const { shot, open, called } = s;

test('the overview shows the system information', async () => {
  await open('/');
  await s.page.getByText('WEBTEST-0001').waitFor();
  assert.equal(await s.page.title(), 'Quendar Orvane');
  const info = await (await fetch(`${s.service.origin}/system/info`)).json();
  assert.equal(info.smgwAddress, '127.0.0.1');
  for (const [label, value] of [
    ['Application', info.name],
    ['Version', info.version],
    ['Serial Number', info.serial || '-'],
    ['SMGW Address', info.smgwAddress],
  ]) {
    const row = s.page.getByRole('row', { name: label, exact: false });
    assert.equal((await row.locator('td').textContent()).trim(), value, label);
  }
  await shot('home');
});

test('a certificate is created, shown, copied and deleted', async () => {
  await open('/certificates');
  await s.page.getByRole('button', { name: 'Create', exact: true }).click();
  const generate = s.page.getByRole('button', { name: 'Generate Certificate', exact: true });
  await s.page.locator('#cert-alias').fill('bad alias');
  assert.equal(await generate.isDisabled(), true, 'an alias with a blank is refused');
  await s.page.locator('#cert-alias').fill('cert1');
  await shot('certificate-new');
  const from = s.requests.length;
  await generate.click();
  await s.page.getByRole('cell', { name: 'cert1', exact: true }).waitFor();
  assert.deepEqual(called(from).slice(0, 2), ['GET /certificates/generateCert/cert1', 'GET /certificates']);
  await shot('certificates');

  await s.page.getByRole('link', { name: 'View', exact: true }).click();
  const data = s.page.locator('.cert-data');
  await data.filter({ hasText: /^[0-9a-f]{100,}$/ }).waitFor();
  await shot('certificate-view');
  await s.page.getByRole('button', { name: 'Copy certificate data', exact: true }).click();
  await s.page.waitForFunction(
    async (hex) => (await navigator.clipboard.readText()) === hex,
    (await data.textContent()).trim(),
  );
  await s.page.getByRole('button', { name: 'Show certificate', exact: true }).click();
  await s.page.locator('pre.cert-info').filter({ hasText: /\S/ }).waitFor();
  await shot('certificate-info');
  await s.page.locator('.modal .btn-close').click();

  // A second one, which must stay when the first is deleted.
  await open('/certificates');
  await s.page.getByRole('button', { name: 'Create', exact: true }).click();
  await s.page.locator('#cert-alias').fill('cert2');
  await s.page.getByRole('button', { name: 'Generate Certificate', exact: true }).click();
  await s.page.getByRole('cell', { name: 'cert2', exact: true }).waitFor();

  await s.page.getByRole('row', { name: /cert1/ }).getByRole('link', { name: 'View', exact: true }).click();
  await s.page.getByRole('button', { name: 'Delete', exact: true }).click();
  await s.page.getByText("Delete the Certificate profile 'cert1' ?").waitFor();
  const deleting = s.requests.length;
  await s.page.getByRole('button', { name: 'Yes', exact: true }).click();
  await s.page.waitForURL(/#\/certificates$/);
  await s.page.getByRole('cell', { name: 'cert2', exact: true }).waitFor();
  assert.ok(called(deleting).includes('DELETE /certificates/cert1'));
  assert.equal(await s.page.getByRole('cell', { name: 'cert1', exact: true }).count(), 0);
});

test('German is chosen at once and kept over a reload', async () => {
  await open('/settings');
  await shot('settings');
  await s.page.getByRole('button', { name: 'DE', exact: true }).click();
  await s.page.getByRole('heading', { name: 'Einstellungen', exact: true }).waitFor();
  assert.equal(await s.page.getByRole('link', { name: 'Kommunikationsprofile', exact: true }).count(), 1);
  await s.page.reload();
  await s.page.getByRole('heading', { name: 'Einstellungen', exact: true }).waitFor();
  await open('/commprofiles');
  await s.page.getByRole('heading', { name: 'Kommunikationsprofile', exact: true }).waitFor();
  await shot('commprofiles-de');
  await open('/settings');
  await s.page.getByRole('button', { name: 'EN', exact: true }).click();
  await s.page.getByRole('heading', { name: 'Settings', exact: true }).waitFor();
});

test('the side menu opens from the widest breakpoint on and the menu button toggles it', async () => {
  await open('/');
  const menu = s.page.locator('nav.side-menu');
  const button = s.page.getByRole('button', { name: 'Menü', exact: true });
  await menu.waitFor({ state: 'visible' });
  try {
    await s.page.setViewportSize({ width: 1000, height: 900 });
    await menu.waitFor({ state: 'hidden' });
    await button.click();
    await menu.waitFor({ state: 'visible' });
    await menu.getByRole('link', { name: 'Communication Profiles', exact: true }).waitFor();
    await button.click();
    await menu.waitFor({ state: 'hidden' });
  } finally {
    await s.page.setViewportSize({ width: 1300, height: 900 });
  }
  await menu.waitFor({ state: 'visible' });
});

test('unknown pages show the not-found page; the error page shows its message as text', async () => {
  await open('/no/such/page');
  await s.page.getByText('Page not found').waitFor();
  await shot('not-found');
  await open(`/error?message=${encodeURIComponent('<b>bold</b> failed')}`);
  await s.page.locator('.alert-danger').filter({ hasText: '<b>bold</b> failed' }).waitFor();
  assert.equal(await s.page.locator('.alert-danger b').count(), 0);
  await shot('error');
});

test('the console asked nothing of any other host', () => {
  const origin = new URL(s.service.origin);
  const outside = s.requests.filter((r) => r.url.protocol !== 'data:' && r.url.host !== origin.host);
  assert.deepEqual(outside.map((r) => r.url.href), []);
});

test('the API viewer and the reference page load with every request going to the service', async () => {
  for (const [path, name] of [['/swagger/', 'swagger'], ['/docs', 'docs']]) {
    const viewer = await s.context.newPage();
    const seen = recordRequests(viewer);
    await viewer.goto(`${s.service.origin}${path}`);
    await viewer.waitForLoadState('networkidle');
    if (path === '/swagger/') await viewer.getByText('Orvane Kontrollkanal').first().waitFor();
    await viewer.screenshot({ path: join(shots, `${name}.png`), fullPage: false });
    const outside = seen.filter((r) => r.url.protocol !== 'data:' && r.url.hostname !== '127.0.0.1');
    assert.deepEqual(outside.map((r) => r.url.href), [], path);
    assert.ok(seen.some((r) => r.url.pathname === '/swagger/swagger.json' || r.url.pathname === '/swagger.json'), path);
    await viewer.close();
  }
});
