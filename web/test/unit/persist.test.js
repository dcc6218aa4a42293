import assert from 'node:assert/strict';
import { test } from 'node:test';
import { restoreState, saveState, STORAGE_KEY } from '../../src/store/persist.js';

function storage(initial) {
  const items = new Map(initial === undefined ? [] : [[STORAGE_KEY, initial]]);
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, value),
  };
}

test('the language is restored; nothing stored means English, an empty one German', () => {
  assert.equal(restoreState(storage()).locale, 'en');
  assert.equal(restoreState(storage('{"locale":"de","loading":0}')).locale, 'de');
  assert.equal(restoreState(storage('{"locale":""}')).locale, 'de');
});

test('corrupt or odd storage never breaks start-up', () => {
  for (const stored of ['{not json', 'null', '[]', '42', '{"locale":7}', '{"locale":"xx"}']) {
    assert.deepEqual(restoreState(storage(stored)), { loading: 0, locale: 'en' }, stored);
  }
  const throwing = { getItem: () => { throw new Error('denied'); } };
  assert.equal(restoreState(throwing).locale, 'en');
  assert.equal(restoreState(undefined).locale, 'en');
});

test('a saved state reads back', () => {
  const store = storage();
  saveState(store, { loading: 0, locale: 'de' });
  assert.equal(restoreState(store).locale, 'de');
  saveState({ setItem: () => { throw new Error('full'); } }, { loading: 0, locale: 'de' });
});
