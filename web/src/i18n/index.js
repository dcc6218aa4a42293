import { createI18n } from 'vue-i18n';
import de from './de.js';
import en from './en.js';

// Every text is looked up as "lang.label.<section>.<entry>".
export const messages = { en: { lang: en }, de: { lang: de } };

export function createConsoleI18n(locale) {
  return createI18n({
    legacy: false,
    globalInjection: true,
    locale,
    fallbackLocale: 'en',
    messages,
    // Some catalog texts hold markup of our own (shown with v-html); no
    // text from the service ever goes through the catalogs.
    warnHtmlMessage: false,
  });
}
