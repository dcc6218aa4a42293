import 'bootstrap/dist/css/bootstrap.css';
import '@fontsource/titillium-web/latin-400.css';
import '@fontsource/titillium-web/latin-400-italic.css';
import '@fontsource/titillium-web/latin-700.css';
import '@fontsource/titillium-web/latin-700-italic.css';
import { createApp } from 'vue';
import App from './App.vue';
import './styles/app.css';

createApp(App).mount('#app');
