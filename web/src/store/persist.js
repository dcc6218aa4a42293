// The console's state kept in the browser's local storage: one JSON object
// under one key. Whatever is stored there (nothing, junk, another version's
// object) start-up goes on with usable values.

export const STORAGE_KEY = 'orvane-console';
export const LOCALES = ['en', 'de'];

export function defaultState() {
  return { loading: 0, locale: 'en' };
}

export function restoreState(storage) {
  const state = defaultState();
  let stored;
  try {
    stored = JSON.parse(storage?.getItem(STORAGE_KEY) ?? 'null');
  } catch {
    return state;
  }
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return state;
  if (typeof stored.locale === 'string') {
    // An empty stored language means German; an unknown one English.
    const locale = stored.locale === '' ? 'de' : stored.locale;
    state.locale = LOCALES.includes(locale) ? locale : 'en';
  }
  return state;
}

export function saveState(storage, state) {
  try {
    storage?.setItem(STORAGE_KEY, JSON.stringify({ loading: state.loading, locale: state.locale }));
  } catch {
    // A full or refused storage only loses the choice across reloads.
  }
}
