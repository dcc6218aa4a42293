import assert from 'node:assert/strict';
import { test } from 'node:test';
import { debounce, sideMenuOpenFor } from '../../src/util/breakpoints.js';

test('the side menu opens from the widest breakpoint on', () => {
  assert.equal(sideMenuOpenFor(1237), false);
  assert.equal(sideMenuOpenFor(1238), true);
});

test('debounce runs once after the last call', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const seen = [];
  const run = debounce((x) => seen.push(x), 200, globalThis);
  run(1);
  t.mock.timers.tick(150);
  run(2);
  t.mock.timers.tick(199);
  assert.deepEqual(seen, []);
  t.mock.timers.tick(1);
  assert.deepEqual(seen, [2]);
});
