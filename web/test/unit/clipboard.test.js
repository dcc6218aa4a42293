import assert from 'node:assert/strict';
import { test } from 'node:test';
import { copyText } from '../../src/util/clipboard.js';

// Just enough of a document for the fallback: a text area and execCommand.
function fakeDocument(copyWorks = true) {
  const doc = {
    copied: null,
    attached: 0,
    body: {
      appendChild: () => (doc.attached += 1),
      removeChild: () => (doc.attached -= 1),
    },
    createElement: () => {
      const area = { style: {}, setAttribute() {}, select: () => (doc.selected = area.value) };
      return area;
    },
    execCommand: (command) => {
      if (command === 'copy' && copyWorks) doc.copied = doc.selected;
      return copyWorks;
    },
  };
  return doc;
}

test('without navigator.clipboard (plain HTTP) the text area fallback copies', async () => {
  const doc = fakeDocument();
  assert.equal(await copyText('3082abcd', doc, {}), true);
  assert.equal(doc.copied, '3082abcd');
  assert.equal(doc.attached, 0, 'the text area is removed again');
});

test('a refused clipboard falls back too; the clipboard is used when it works', async () => {
  const doc = fakeDocument();
  const refusing = { clipboard: { writeText: async () => { throw new Error('denied'); } } };
  assert.equal(await copyText('aa', doc, refusing), true);
  assert.equal(doc.copied, 'aa');
  let written;
  const working = { clipboard: { writeText: async (text) => { written = text; } } };
  assert.equal(await copyText('bb', fakeDocument(false), working), true);
  assert.equal(written, 'bb');
});
