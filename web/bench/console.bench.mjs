// Figures of the console served by the running service (not a test: the
// numbers depend on the machine and its load).
// - first paint of the profile list with 100 profiles in headless Chromium;
// - the service's memory while 20 clients fetch the console's files at once.
// Usage: ORVANE_BINARY=build/src/cmd/orvane/orvane node bench/console.bench.mjs
import { readFileSync } from 'node:fs';
import { launchBrowser, startService } from '../test/browser/service.js';

const PROFILES = 100;
const CLIENTS = 20;
const ROUNDS = 10;
const FILES = [
  '/ui/',
  '/ui/js/app.js',
  '/ui/js/chunk-vendors.js',
  '/ui/css/app.css',
  '/ui/css/chunk-vendors.css',
  '/ui/fonts/titillium-web-latin-400-normal.woff2',
  '/swagger/swagger-ui-bundle.js',
];

function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)[1]);
  return { rss: kib('VmRSS'), peak: kib('VmHWM') };
}

const service = await startService();
try {
  // Every profile names a key-store alias that must exist.
  const generated = await fetch(`${service.origin}/certificates/generateCert/bench`);
  if (!generated.ok) throw new Error(`generating the certificate: ${generated.status}`);
  for (let i = 0; i < PROFILES; i++) {
    const response = await fetch(`${service.origin}/config/communication`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        name: `bench_${String(i).padStart(3, '0')}`,
        start_type: 'MANUAL',
        han_peer: { dest_address: `tcp://127.0.0.2:${20000 + i}`, int_cert: 'bench', ext_cert: 'AUTO' },
        local_peer: { dest_address: `tcp://127.0.0.1:${30000 + i}` },
        retry_times: [5, 15],
      }),
    });
    if (!response.ok) throw new Error(`saving profile ${i}: ${response.status} ${await response.text()}`);
  }

  const browser = await launchBrowser();
  const page = await browser.newPage();
  const paints = [];
  for (let run = 0; run < 5; run++) {
    await page.goto('about:blank');
    await page.goto(`${service.origin}/ui/#/commprofiles`);
    await page.locator('tbody tr').nth(PROFILES - 1).waitFor();
    paints.push(
      await page.evaluate(() => ({
        firstContentfulPaint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime,
        listShown: performance.now(),
      })),
    );
  }
  await browser.close();
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`first contentful paint: ${median(paints.map((p) => p.firstContentfulPaint)).toFixed(0)} ms (median of 5)`);
  console.log(`list of ${PROFILES} profiles shown: ${median(paints.map((p) => p.listShown)).toFixed(0)} ms after navigation (median of 5)`);

  const pid = service.pid;
  const before = memoryOf(pid);
  let bytes = 0;
  let maxRss = before.rss;
  const sampler = setInterval(() => {
    maxRss = Math.max(maxRss, memoryOf(pid).rss);
  }, 20);
  await Promise.all(
    Array.from({ length: CLIENTS }, async () => {
      for (let round = 0; round < ROUNDS; round++) {
        for (const file of FILES) {
          const response = await fetch(`${service.origin}${file}`);
          bytes += (await response.arrayBuffer()).byteLength;
        }
      }
    }),
  );
  clearInterval(sampler);
  const afterwards = memoryOf(pid);
  console.log(
    `${CLIENTS} clients x ${ROUNDS} rounds, ${(bytes / 1048576).toFixed(1)} MiB served: ` +
      `RSS ${before.rss} KiB before, at most ${maxRss} KiB while serving, ${afterwards.rss} KiB after ` +
      `(peak of the process ${afterwards.peak} KiB)`,
  );
} finally {
  await service.stop();
}
