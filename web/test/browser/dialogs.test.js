// Dialogs, notices and tables in Chromium against the running service, used
// with the keyboard and read as assistive technology reads them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import en from '../../src/i18n/en.js';
import { useSession } from './session.js';

const s = useSession(async (session) => {
  for (const alias of ['cert1', 'b-cert', 'a-cert']) await session.makeCertificate(alias);
  await session.call('POST', '/config/communication', {
    name: 'meter1',
    start_type: 'MANUAL',
    han_peer: { dest_address: 'tcp://127.0.0.2:8007', int_cert: 'cert1', ext_cert: 'AUTO' },
    local_peer: { dest_address: 'tcp://127.0.0.1:18001' },
    retry_times: [5, 15],
  });
});
const { open, called } = s;

// Where the focus is: inside a dialog or not, and the text, id or class that
// tells the element.
function focused() {
  return s.page.evaluate(() => {
    const element = document.activeElement;
    return {
      inDialog: !!element?.closest('.modal'),
      text: element?.textContent.trim(),
      id: element?.id,
      className: element?.className,
    };
  });
}

test('a dialog takes the focus, keeps it, gives it back, and Escape answers no', async () => {
  // [page, opener, what has the focus first, call that must not follow]
  const dialogs = [
    ['/certificates', 'Create', { id: 'cert-alias' }, 'GET /certificates/generateCert/'],
    ['/certificate/view/cert1', 'Show certificate', { className: 'cert-info' }],
    ['/certificate/view/cert1', 'Delete', { text: 'No' }, 'DELETE /certificates/cert1'],
    ['/commprofile/edit/meter1', 'Delete', { text: 'No' }, 'DELETE /config/communication/meter1'],
    ['/commprofiles', 'Test', { className: 'btn-close' }],
  ];
  for (const [page, opener, first, forbidden] of dialogs) {
    const name = `${page} ${opener}`;
    await open(page);
    const button = s.page.getByRole('button', { name: opener, exact: true });
    await button.focus();
    const from = s.requests.length;
    await s.page.keyboard.press('Enter');
    await s.page.locator('.modal').waitFor();
    await s.page.waitForFunction(() => document.activeElement?.closest('.modal'));
    const start = await focused();
    for (const [key, value] of Object.entries(first)) {
      assert.match(start[key], new RegExp(`\\b${value}\\b`), `${name}: the focus starts on ${value}`);
    }
    for (const key of [...Array(6).fill('Tab'), ...Array(6).fill('Shift+Tab')]) {
      await s.page.keyboard.press(key);
      assert.equal((await focused()).inDialog, true, `${name}: ${key} stays in the dialog`);
    }
    await s.page.keyboard.press('Escape');
    await s.page.locator('.modal').waitFor({ state: 'detached' });
    assert.equal((await focused()).text, opener, `${name}: the focus is back on the opener`);
    if (forbidden) assert.ok(!called(from).some((call) => call.startsWith(forbidden)), `${name}: ${called(from)}`);
  }
});

test('sortable column heads are reached with Tab and sort on Enter and Space', async () => {
  await open('/certificates');
  const aliases = () => s.page.locator('tbody tr td:first-child').allTextContents();
  await s.page.getByRole('cell', { name: 'b-cert', exact: true }).waitFor();
  await s.page.locator('body').focus();
  let reached = false;
  for (let i = 0; i < 30 && !reached; i++) {
    await s.page.keyboard.press('Tab');
    reached = (await focused()).text?.startsWith('Name');
  }
  assert.ok(reached, 'Tab reaches the head "Name"');
  const head = s.page.locator('th', { hasText: 'Name' });
  const all = (await aliases()).map((text) => text.trim());
  for (const [key, sort, order] of [
    ['Enter', 'ascending', [...all].sort()],
    ['Space', 'descending', [...all].sort().reverse()],
  ]) {
    await s.page.keyboard.press(key);
    assert.equal(await head.getAttribute('aria-sort'), sort, key);
    assert.deepEqual((await aliases()).map((text) => text.trim()), order, key);
  }
});

test('copying the certificate data says that it was copied', async () => {
  await open('/certificate/view/cert1');
  await s.page.locator('.cert-data').filter({ hasText: /^[0-9a-f]+$/ }).waitFor();
  await s.page.getByRole('button', { name: en.label.certificate.copy, exact: true }).click();
  const notice = s.page.locator('.notice-host .alert');
  await notice.waitFor();
  assert.equal((await notice.textContent()).trim(), en.label.certificate.copied);
  assert.notEqual(en.label.certificate.copied, en.label.certificate.copy);
});

test('a notice never covers the title of a dialog opened while it shows', async () => {
  await open('/commprofile/edit/meter1');
  await s.page.waitForFunction(() => document.querySelector('#cp-name')?.value === 'meter1');
  await s.saveAndSeeNotice(s.page.getByRole('button', { name: 'Speichern', exact: true }), 'The profile was saved.');
  await s.page.getByRole('button', { name: 'Delete', exact: true }).click();
  const title = s.page.locator('.modal-title');
  await title.waitFor();
  assert.equal(await s.page.locator('.notice-host .alert').count(), 1, 'the notice still shows');
  // Every point along the middle of the title reaches the title.
  const covered = await title.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const y = box.top + box.height / 2;
    const points = [];
    for (let x = box.left + 1; x < box.right; x += 8) {
      if (!element.contains(document.elementFromPoint(x, y))) points.push(Math.round(x));
    }
    return points;
  });
  assert.deepEqual(covered, []);
  await s.page.keyboard.press('Escape');
});

test('the state of an active profile reads as two words', async () => {
  await s.activate('meter1', true);
  try {
    await open('/commprofiles');
    await s.page.locator('.badge', { hasText: 'Not connected' }).waitFor();
    // The cell's text, as a reader that walks the document gets it, and the
    // names that Chromium gives to assistive technology.
    const texts = await s.page
      .locator('.state-button')
      .evaluate((button) => [button.closest('td').textContent, button.closest('td').innerText]);
    const cdp = await s.context.newCDPSession(s.page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    await cdp.detach();
    const names = nodes.map((node) => node.name?.value ?? '').filter((name) => /Active.*Not connected/.test(name));
    assert.ok(names.length > 0, 'the state cell is in the tree');
    for (const text of [...texts, ...names]) assert.match(text, /\bActive\s+Not connected\b/, JSON.stringify(text));
  } finally {
    await s.activate('meter1', false);
  }
});
