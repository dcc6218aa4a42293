// The console at a phone's size (390x844) and a desktop's (1366x900), in
// both languages: the side menu, the tables and the certificate text. Each
// size and language leaves a screenshot of every page it checks.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import de from '../../src/i18n/de.js';
import en from '../../src/i18n/en.js';
import { useSession } from './session.js';

const CATALOGS = { en: en.label, de: de.label };
const SIZES = [
  [390, 844],
  [1366, 900],
];
const VIEWS = Object.keys(CATALOGS).flatMap((locale) =>
  SIZES.map(([width, height]) => ({ locale, width, height, narrow: width < 1238, tag: `${locale}-${width}` })),
);

const s = useSession(async (session) => {
  await session.makeCertificate('cert1');
  const peers = {
    han_peer: { dest_address: 'tcp://127.0.0.2:8007', int_cert: 'cert1', ext_cert: 'AUTO' },
    local_peer: { dest_address: 'tcp://127.0.0.1:18001' },
    retry_times: [5, 15],
  };
  await session.call('POST', '/config/communication', { name: 'meter-with-a-long-name', start_type: 'MANUAL', ...peers });
  await session.call('POST', '/config/communication', { name: 'muxer', start_type: 'MUX_MANUAL', ...peers });
  await session.call('POST', '/config/mux/muxer', {
    cls_id: 'meter_7',
    cls_type: 'EMT',
    dest_address: 'tcp://127.0.0.1:2121',
    conn_type: 'PASSIVE_FTP',
  });
  // Active and not connected (nothing answers as the gateway): the widest
  // state cell, with its button and its badge.
  await session.activate('meter-with-a-long-name', true);
});
const { open, shot } = s;

async function show(view, path) {
  await s.page.setViewportSize({ width: view.width, height: view.height });
  await s.setLocale(view.locale);
  await open(path);
}

const pageWidth = () => s.page.evaluate(() => document.documentElement.scrollWidth);
const box = (locator) => locator.evaluate((element) => element.getBoundingClientRect().toJSON());

test('on a narrow window the side menu lies over the page and closes when an entry is chosen', async () => {
  for (const view of VIEWS) {
    await show(view, '/');
    const menu = s.page.locator('nav.side-menu');
    const label = CATALOGS[view.locale].menu.commprofiles;
    if (view.narrow) {
      await menu.waitFor({ state: 'hidden' });
      await s.page.getByRole('button', { name: 'Menü', exact: true }).click();
    }
    await menu.getByRole('link', { name: label, exact: true }).waitFor();
    await shot(`menu-${view.tag}`);
    assert.ok((await pageWidth()) <= view.width, `${view.tag}: the page is ${await pageWidth()} px wide`);
    const page = await box(s.page.locator('main.page-content'));
    const side = await box(menu);
    if (view.narrow) {
      assert.ok(page.width >= view.width - 20, `${view.tag}: the page keeps its width (${page.width} px)`);
      assert.ok(side.left < page.right && side.right <= view.width, `${view.tag}: the menu lies over the page`);
    } else {
      assert.ok(page.left >= side.right - 1, `${view.tag}: the menu stands beside the page`);
    }
    await menu.getByRole('link', { name: label, exact: true }).click();
    await s.page.waitForURL(/#\/commprofiles$/);
    await menu.waitFor({ state: view.narrow ? 'hidden' : 'visible' });
  }
});

test('each row keeps its state and its actions in view', async () => {
  const tables = [
    ['/commprofiles', 'meter-with-a-long-name', 'commprofiles'],
    ['/muxprofiles/muxer', 'meter_7', 'muxprofiles'],
    ['/certificates', 'cert1', 'certificates'],
  ];
  for (const view of VIEWS) {
    for (const [path, key, name] of tables) {
      await show(view, path);
      const row = s.page.locator('tbody tr', { hasText: key });
      await row.waitFor();
      if (name === 'commprofiles') await row.locator('.badge').waitFor();
      await shot(`${name}-${view.tag}`);
      const where = `${view.tag} ${path}`;
      assert.ok((await pageWidth()) <= view.width, `${where}: the page is ${await pageWidth()} px wide`);
      const controls = row.locator('.btn, .badge');
      assert.ok((await controls.count()) > 0, where);
      for (const control of await controls.all()) {
        const { left, right } = await box(control);
        const text = (await control.textContent()).trim();
        assert.ok(left >= 0 && right <= view.width, `${where}: "${text}" lies at ${left}..${right}`);
      }
      const scrolls = await s.page.locator('.table-responsive').evaluate((e) => e.scrollWidth > e.clientWidth);
      assert.equal(scrolls, false, `${where}: the table scrolls sideways`);
    }
  }
});

test('a certificate text keeps its lines and scrolls sideways in its box', async () => {
  for (const view of VIEWS) {
    await show(view, '/certificate/view/cert1');
    await s.page.getByRole('button', { name: CATALOGS[view.locale].certificate.info, exact: true }).click();
    const text = s.page.locator('pre.cert-info');
    await text.filter({ hasText: /\S/ }).waitFor();
    await shot(`certificate-info-${view.tag}`, { fullPage: false });
    const metrics = await text.evaluate((element) => {
      const style = getComputedStyle(element);
      return {
        whiteSpace: style.whiteSpace,
        overflowX: style.overflowX,
        scrolls: element.scrollWidth > element.clientWidth,
        right: element.closest('.modal-dialog').getBoundingClientRect().right,
        bottom: element.getBoundingClientRect().bottom,
      };
    });
    assert.equal(metrics.whiteSpace, 'pre', `${view.tag}: lines are kept`);
    assert.match(metrics.overflowX, /^(auto|scroll)$/, view.tag);
    if (view.narrow) assert.equal(metrics.scrolls, true, `${view.tag}: the long lines scroll sideways`);
    assert.ok(metrics.right <= view.width, `${view.tag}: the dialog fits the window`);
    // The box scrolls itself, so its lower edge, where the sideways scroll
    // bar is, stays in the window however long the text is.
    assert.ok(metrics.bottom <= view.height, `${view.tag}: the box ends at ${metrics.bottom} px`);
    assert.ok((await pageWidth()) <= view.width, `${view.tag}: the page is ${await pageWidth()} px wide`);
    await s.page.locator('.modal .btn-close').click();
  }
});
