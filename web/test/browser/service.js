// Starts the built service on 127.0.0.1 with port 0 and a configuration of
// its own in a temporary folder, and Chromium (Debian's) to drive it.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const binary = process.env.ORVANE_BINARY;
export const artifacts = process.env.ORVANE_ARTIFACTS ?? join(tmpdir(), 'orvane-web-artifacts');
export const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

export async function startService() {
  if (!binary) throw new Error('ORVANE_BINARY names no service binary');
  const dir = mkdtempSync(join(tmpdir(), 'orvane-web-'));
  for (const sub of ['conf', 'conf2', 'profiles', 'keystore', 'db', 'trace']) mkdirSync(join(dir, sub));
  writeFileSync(
    join(dir, 'conf', 'orvane.properties'),
    [
      'server.host=127.0.0.1',
      'server.port=0',
      `communicationProfile.path=${join(dir, 'profiles')}`,
      `cert.store.path=${join(dir, 'keystore')}`,
      `logbook.path=${join(dir, 'db', 'logbooks.data')}`,
      `logging.filename=${join(dir, 'trace', 'orvane.log')}`,
      'smgw.ip.address=127.0.0.1',
      'smgw.ip.port=9',
      'smgw.dial.timeout=2',
      'deviceid.value=WEBTEST-0001',
      'ntp.enable=false',
      '',
    ].join('\n'),
  );
  const child = spawn(binary, ['--config', join(dir, 'conf'), '--secondary-config', join(dir, 'conf2')], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the service did not start:\n${output}`)), 30000);
    const onData = (chunk) => {
      output += chunk;
      const match = /Serving orvane at http:\/\/(127\.0\.0\.1:\d+)/.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(`http://${match[1]}`);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the service ended with ${code}:\n${output}`));
    });
  });
  return {
    origin,
    pid: child.pid,
    output: () => output,
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await ended;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Headless, and quiet: nothing the browser does on its own (updates, sync,
// field trials, QUIC probes) may leave the machine or slow a loaded one.
// Playwright gives every launch a fresh temporary --user-data-dir; what
// Chromium still keeps below the home folder lands in a scratch one, removed
// when the browser is gone.
export async function launchBrowser() {
  const home = mkdtempSync(join(tmpdir(), 'orvane-chromium-'));
  const env = { ...process.env, HOME: home };
  for (const name of ['XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME']) delete env[name];
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    env,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-dev-shm-usage',
    ],
  });
  browser.on('disconnected', () => rmSync(home, { recursive: true, force: true }));
  return browser;
}

// Every request a page makes, with the JSON body of those that send one.
export function recordRequests(page) {
  const requests = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    let body;
    try {
      body = request.postDataJSON() ?? undefined;
    } catch {
      body = request.postData();
    }
    requests.push({ method: request.method(), url, body });
  });
  return requests;
}
