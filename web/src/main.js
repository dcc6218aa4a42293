import 'bootstrap/dist/css/bootstrap.css';
import '@fontsource/titillium-web/latin-400.css';
import '@fontsource/titillium-web/latin-400-italic.css';
import '@fontsource/titillium-web/latin-700.css';
import '@fontsource/titillium-web/latin-700-italic.css';
import './styles/app.css';

import { createPinia } from 'pinia';
import { createApp, watch } from 'vue';
import App from './App.vue';
import { createConsoleI18n } from './i18n/index.js';
import { createConsoleRouter } from './router/index.js';
import { persistAppStore, useAppStore } from './store/app.js';

const app = createApp(App);
app.use(createPinia());
const store = useAppStore();
persistAppStore(store);
const i18n = createConsoleI18n(store.locale);
// changeLocale switches every text at once.
watch(
  () => store.locale,
  (locale) => {
    i18n.global.locale.value = locale;
    document.documentElement.lang = locale;
  },
  { immediate: true },
);
app.use(i18n);
app.use(createConsoleRouter());
app.mount('#app');
