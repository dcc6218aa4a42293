// One service, one browser and one page per test file, with the requests
// the page made and the helpers the tests share.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { STORAGE_KEY } from '../../src/store/persist.js';
import { artifacts, launchBrowser, recordRequests, startService } from './service.js';

const shots = join(artifacts, 'screenshots');

// Registers the set-up and tear-down of the calling test file; `prepare`
// runs once the service and the page are there.
export function useSession(prepare = async () => {}) {
  const session = {
    requests: [],
    errors: [],
    async shot(name, { fullPage = true } = {}) {
      // After the page's fade (a transition; a spinner's endless animation
      // does not count), so that the picture shows the page as it stays.
      await session.page.waitForFunction(() =>
        document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running'),
      );
      await session.page.screenshot({ path: join(shots, `${name}.png`), fullPage });
    },
    // A fresh document each time: a change of the hash alone would fade the
    // old page out while the new one comes in, and locators could reach
    // fields of the page that is leaving.
    async open(hash) {
      await session.page.goto('about:blank');
      await session.page.goto(`${session.service.origin}/ui/#${hash}`);
    },
    // The language of every page opened from now on, as if chosen earlier.
    async setLocale(locale) {
      await session.page.goto(`${session.service.origin}/ui/`);
      await session.page.evaluate(([key, value]) => localStorage.setItem(key, JSON.stringify({ locale: value })), [
        STORAGE_KEY,
        locale,
      ]);
    },
    // Waits for the notice `text` of a save just made: earlier notices are
    // gone first, so the one seen is the answer to this save.
    async saveAndSeeNotice(save, text) {
      await session.page.waitForFunction(() => document.querySelectorAll('.notice-host .alert').length === 0);
      await save.click();
      await session.page.locator('.notice-host .alert', { hasText: text }).waitFor();
    },
    // The bodies of the POSTs sent to `path` since `from`.
    posted(path, from) {
      return session.requests
        .slice(from)
        .filter((r) => r.method === 'POST' && r.url.pathname === path)
        .map((r) => r.body);
    },
    called(from) {
      return session.requests.slice(from).map((r) => `${r.method} ${r.url.pathname}`);
    },
    // Waits until the page has sent a request matching `method path`.
    async waitForCall(method, path) {
      await session.page.waitForRequest((r) => r.method() === method && new URL(r.url()).pathname === path);
    },
    // A call to the service behind the page's back.
    async call(method, path, body) {
      const response = await fetch(`${session.service.origin}${path}`, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
    },
    // Switches a profile and waits until the service reports the switch: the
    // connector takes it over on a worker of its own, so a page opened right
    // after the call could still show the state from before.
    async activate(name, active) {
      const path = `/config/communication/${encodeURIComponent(name)}`;
      await session.call('GET', `${path}/activate/${active}`);
      for (let tries = 0; tries < 200; tries += 1) {
        const profile = await (await fetch(`${session.service.origin}${path}`)).json();
        if ((profile.state?.active ?? false) === active) return;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Error(`${name} did not become ${active ? 'active' : 'inactive'}`);
    },
    // A certificate made through the service, for the profile forms.
    makeCertificate: (alias) => session.call('GET', `/certificates/generateCert/${alias}`),
  };
  before(async () => {
    mkdirSync(shots, { recursive: true });
    session.service = await startService();
    session.browser = await launchBrowser();
    session.context = await session.browser.newContext({ viewport: { width: 1300, height: 900 } });
    await session.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: session.service.origin });
    session.page = await session.context.newPage();
    session.page.setDefaultTimeout(20000);
    session.requests = recordRequests(session.page);
    // Script errors fail the file: a handler that throws shows the operator
    // nothing at all. Refused calls log their status as a console error too;
    // those are what the tests provoke.
    session.page.on('pageerror', (error) => session.errors.push(error.message));
    session.page.on('console', (message) => {
      if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
        session.errors.push(message.text());
      }
    });
    await prepare(session);
  });
  after(async () => {
    await session.browser?.close();
    await session.service?.stop();
    assert.deepEqual(session.errors, [], 'script errors on the page');
  });
  return session;
}

export { shots };
