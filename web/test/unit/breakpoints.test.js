import assert from 'node:assert/strict';
import { test } from 'node:test';
import { debounce, sideMenuOpenFor } from '../../src/util/breakpoints.js';

test('the side menu opens from the widest breakpoint on', () => {
  assert.equal(sideMenuOpenFor(1237), false);
  assert.equal(sideMenuOpenFor(1238), true);
});

// A clock that moves only when told to: the timers that debounce is given.
function manualTimers() {
  let now = 0;
  let next = 1;
  const due = new Map();
  return {
    setTimeout(fn, ms) {
      due.set(next, { at: now + ms, fn });
      return next++;
    },
    clearTimeout(id) {
      due.delete(id);
    },
    tick(ms) {
      now += ms;
      for (const [id, timer] of [...due].sort((a, b) => a[1].at - b[1].at)) {
        if (timer.at <= now && due.delete(id)) timer.fn();
      }
    },
  };
}

test('debounce runs once after the last call', () => {
  const timers = manualTimers();
  const seen = [];
  const run = debounce((x) => seen.push(x), 200, timers);
  run(1);
  timers.tick(150);
  run(2);
  timers.tick(199);
  assert.deepEqual(seen, []);
  timers.tick(1);
  assert.deepEqual(seen, [2]);
});
