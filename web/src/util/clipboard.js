// Copies a text to the clipboard. navigator.clipboard exists only in secure
// contexts (HTTPS or localhost); over plain HTTP to the device the hidden
// text area with the copy command still works.
export async function copyText(text, doc = globalThis.document, nav = globalThis.navigator) {
  if (nav?.clipboard?.writeText) {
    try {
      await nav.clipboard.writeText(text);
      return true;
    } catch {
      // Refused (no permission): fall back below.
    }
  }
  const area = doc.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.top = '-1000px';
  doc.body.appendChild(area);
  area.select();
  let copied = false;
  try {
    copied = doc.execCommand('copy');
  } finally {
    doc.body.removeChild(area);
  }
  return copied;
}
