// The forms in Chromium against the running service: radio groups under the
// keyboard, the German field messages, saving under another name, and field
// rules that agree with the service's.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import de from '../../src/i18n/de.js';
import en from '../../src/i18n/en.js';
import { useSession } from './session.js';

const s = useSession(async (session) => {
  await session.makeCertificate('cert1');
  // A profile whose certificate was deleted after it was saved.
  await session.makeCertificate('gone');
  await session.call('POST', '/config/communication', plainProfile('lost', 'gone'));
  await session.call('DELETE', '/certificates/gone');
  await session.call('POST', '/config/communication', { ...plainProfile('muxer', 'cert1'), start_type: 'MUX_MANUAL' });
});
const { open, posted, called, waitForCall } = s;

function plainProfile(name, alias) {
  return {
    name,
    start_type: 'MANUAL',
    han_peer: { dest_address: 'tcp://127.0.0.2:8007', int_cert: alias, ext_cert: 'AUTO' },
    local_peer: { dest_address: 'tcp://127.0.0.1:18001' },
    retry_times: [5, 15],
  };
}

// The page that a route change brought has replaced the one before.
const onePage = () => s.page.waitForFunction(() => document.querySelectorAll('main h1').length === 1);
const save = () => s.page.getByRole('button', { name: 'Speichern', exact: true });
const checked = (ids) => Promise.all(ids.map((id) => s.page.locator(id).isChecked()));

test('an arrow key moves only within its own radio group', async () => {
  // [page, radios checked first, radio with the focus, key, group of that
  //  radio, radios of the other groups that must stay checked]
  const cases = [
    ['/commprofile/create', [], '#cp-gw-smgw', 'ArrowLeft', ['#cp-gw-smgw', '#cp-gw-tls'], ['#cp-start-auto']],
    ['/commprofile/create', ['#cp-start-manual'], '#cp-start-manual', 'ArrowRight',
      ['#cp-start-auto', '#cp-start-manual'], ['#cp-gw-smgw']],
    ['/muxprofile/create/muxer', ['#mux-prot_FTP'], '#mux-passive', 'ArrowRight', ['#mux-active', '#mux-passive'],
      ['#mux-prot_FTP']],
    ['/muxprofile/create/muxer', ['#mux-active'], '#mux-prot', 'ArrowLeft',
      ['#mux-prot', '#mux-prot_FTP', '#mux-prot_HTTPS_PROXY'], ['#mux-active']],
  ];
  for (const [page, first, focused, key, group, others] of cases) {
    const name = `${page} ${focused} ${key}`;
    await open(page);
    for (const id of first) await s.page.locator(id).check();
    await s.page.locator(focused).focus();
    await s.page.keyboard.press(key);
    assert.deepEqual(await checked(others), others.map(() => true), `${name}: another group changed`);
    const inGroup = await checked(group);
    assert.equal(inGroup.filter(Boolean).length, 1, `${name}: one radio of the group is checked`);
    assert.equal(await s.page.locator(focused).isChecked(), false, `${name}: the key moved within the group`);
  }
  // What the last multiplex case leaves is what is sent.
  await s.page.locator('#mux-clsId').fill('meter_1');
  await s.page.locator('#mux-clsType').fill('EMT');
  await s.page.locator('#mux-destUrl').fill('tcp://127.0.0.1:2121');
  const from = s.requests.length;
  await s.saveAndSeeNotice(save(), 'The profile was saved.');
  const [body] = posted('/config/mux/muxer', from);
  assert.equal(body.conn_type, 'ACTIVE_HTTPS_PROXY');
});

test('the German console shows every field message and both headings in German', async () => {
  await s.setLocale('de');
  try {
    // [page, field, value, catalog key of the message]; the name field's
    // hint in front of its message stands in English only.
    const cases = [
      ['/commprofile/create', '#cp-name', '', 'required'],
      ['/commprofile/create', '#cp-name', 'a b', 'name'],
      ['/commprofile/create', '#cp-name', '..', 'dots'],
      ['/commprofile/create', '#cp-han-url', '127.0.0.1:8007', 'url'],
      ['/commprofile/create', '#cp-han-url', 'udp://127.0.0.1:8007', 'scheme'],
      ['/commprofile/create', '#cp-han-url', 'tcp://localhost:8007', 'host'],
      ['/commprofile/create', '#cp-han-url', 'tcp://127.0.0.1:0', 'port'],
      ['/commprofile/edit/lost', '#cp-han-cert', null, 'certificate'],
      ['/muxprofile/create/muxer', '#mux-clsType', 'Zähler', 'clsType'],
      ['/muxprofile/create/muxer', '#mux-clsId', 'x'.repeat(201), 'length'],
    ];
    const seen = new Set();
    let page;
    for (const [path, field, value, key] of cases) {
      if (path !== page) await open(path);
      page = path;
      const input = s.page.locator(field);
      if (value === null) {
        await s.page.waitForFunction(() => document.querySelector('#cp-name')?.value !== '');
        await input.focus();
        await input.blur();
      } else {
        await input.fill(value === '' ? 'x' : value);
        if (value === '') await input.fill('');
      }
      const feedback = s.page.locator(`${field} ~ .invalid-feedback`);
      const text = (await feedback.textContent()).trim();
      const german = de.label.validation[key].replace('{min}', '1').replace('{max}', '200');
      assert.ok(text.endsWith(german), `${field} "${value}": "${text}" ends with "${german}"`);
      assert.notEqual(german, en.label.validation[key], key);
      seen.add(key);
    }
    assert.deepEqual([...seen].sort(), Object.keys(de.label.validation).sort(), 'every message walked');

    for (const [path, heading] of [
      ['/error?message=x', de.label.error.title],
      ['/no/such/page', de.label.pageNotFound],
    ]) {
      await open(path);
      await s.page.getByRole('heading', { name: heading, exact: true }).waitFor();
    }
  } finally {
    await s.setLocale('en');
  }
});

test('after a save under another name or key the edit page belongs to the new one', async () => {
  await s.call('POST', '/config/communication', plainProfile('before1', 'cert1'));
  await open('/commprofile/edit/before1');
  await s.page.waitForFunction(() => document.querySelector('#cp-name')?.value === 'before1');
  await s.page.locator('#cp-name').fill('after1');
  let loaded = waitForCall('GET', '/config/communication/after1');
  await s.saveAndSeeNotice(save(), 'The profile was saved.');
  await s.page.waitForURL(/#\/commprofile\/edit\/after1$/);
  await loaded;
  await onePage();
  let from = s.requests.length;
  await s.page.getByRole('button', { name: 'Delete', exact: true }).click();
  await s.page.getByRole('button', { name: 'Yes', exact: true }).click();
  await s.page.waitForURL(/#\/commprofiles$/);
  await s.page.getByRole('cell', { name: 'before1', exact: true }).waitFor();
  assert.ok(called(from).includes('DELETE /config/communication/after1'), called(from).join(', '));
  assert.equal(await s.page.getByRole('cell', { name: 'after1', exact: true }).count(), 0);

  // A multiplex entry is found by its CLS type and id: a change of either
  // makes a new entry, and the page follows it.
  for (const [field, value, path] of [
    ['#mux-clsId', 'id2', 'EMT/id2'],
    ['#mux-clsType', 'EMT2', 'EMT2/id1'],
  ]) {
    const entry = { cls_id: 'id1', cls_type: 'EMT', dest_address: 'tcp://127.0.0.1:2122', conn_type: 'PASSIVE' };
    await s.call('POST', '/config/mux/muxer', entry);
    await open('/muxprofile/edit/muxer/EMT/id1');
    await s.page.waitForFunction(() => document.querySelector('#mux-clsId')?.value === 'id1');
    await s.page.locator(field).fill(value);
    loaded = waitForCall('GET', `/config/mux/muxer/${path}`);
    await s.saveAndSeeNotice(save(), 'The profile was saved.');
    await s.page.waitForURL(new RegExp(`#/muxprofile/edit/muxer/${path}$`));
    await loaded;
    await onePage();
    from = s.requests.length;
    await s.page.getByRole('button', { name: 'Delete', exact: true }).click();
    await s.page.getByRole('button', { name: 'Yes', exact: true }).click();
    await s.page.waitForURL(/#\/muxprofiles\/muxer$/);
    assert.ok(called(from).includes(`DELETE /config/mux/muxer/${path}`), called(from).join(', '));
    await s.page.getByRole('row', { name: /id1/ }).waitFor();
    await s.call('DELETE', '/config/mux/muxer/EMT/id1');
  }
});

test('names, CLS types and CLS ids pass the console exactly when they pass the service', async () => {
  const profile = (name) => ['/config/communication', plainProfile(name, 'cert1')];
  const mux = (clsType, clsId) => [
    '/config/mux/muxer',
    { cls_id: clsId, cls_type: clsType, dest_address: 'tcp://127.0.0.1:2123', conn_type: 'PASSIVE' },
  ];
  // [page, field, value, the same value sent to the service, or null where
  //  the service takes what no address can reach again]
  const cases = [
    ['/commprofile/create', '#cp-name', 'Ärger_1.x', profile('Ärger_1.x')],
    ['/commprofile/create', '#cp-name', 'a b', profile('a b')],
    ['/commprofile/create', '#cp-name', 'a/b', profile('a/b')],
    ['/commprofile/create', '#cp-name', '..', null],
    ['/muxprofile/create/muxer', '#mux-clsType', 'Zähler', mux('Zähler', 'id9')],
    ['/muxprofile/create/muxer', '#mux-clsType', 'EMT.v2-a_b', mux('EMT.v2-a_b', 'id9')],
    ['/muxprofile/create/muxer', '#mux-clsId', 'Zähler 7/b', mux('EMT', 'Zähler 7/b')],
    ['/muxprofile/create/muxer', '#mux-clsId', 'x'.repeat(200), mux('EMT', 'x'.repeat(200))],
    ['/muxprofile/create/muxer', '#mux-clsId', 'x'.repeat(201), mux('EMT', 'x'.repeat(201))],
    ['/muxprofile/create/muxer', '#mux-clsId', '.', null],
  ];
  const disagreements = [];
  let page;
  for (const [path, field, value, sent] of cases) {
    if (path !== page) await open(path);
    page = path;
    await s.page.locator(field).fill(value);
    const shown = await s.page.locator(field).getAttribute('class');
    const console = /\bis-valid\b/.test(shown);
    assert.ok(console || /\bis-invalid\b/.test(shown), `${field} "${value}" is coloured`);
    let service = 'refused by the console only';
    if (sent !== null) {
      const response = await fetch(`${s.service.origin}${sent[0]}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(sent[1]),
      });
      await response.arrayBuffer();
      service = response.status;
    }
    const shownValue = value.length > 40 ? `${value.length} characters` : `"${value}"`;
    if (console !== (sent !== null && service < 300)) disagreements.push(`${field} ${shownValue}: ${console}, ${service}`);
  }
  assert.deepEqual(disagreements, [], 'field, value: the console takes it, the service answers');
  // The certificate alias follows the same rule as a profile name.
  await open('/certificates');
  await s.page.getByRole('button', { name: 'Create', exact: true }).click();
  for (const [alias, valid] of [['Zert.1', true], ['a b', false], ['..', false]]) {
    await s.page.locator('#cert-alias').fill(alias);
    assert.equal(await s.page.getByRole('button', { name: 'Generate Certificate' }).isDisabled(), !valid, alias);
  }
});
