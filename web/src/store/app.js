import { defineStore } from 'pinia';
import { restoreState, saveState } from './persist.js';

export const useAppStore = defineStore('app', {
  state: () => restoreState(globalThis.localStorage),
  actions: {
    changeLocale(locale) {
      this.locale = locale;
    },
  },
});

// Saves the state whenever it changes.
export function persistAppStore(store) {
  store.$subscribe((_mutation, state) => saveState(globalThis.localStorage, state), {
    detached: true,
  });
}
