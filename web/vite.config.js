// The console is built into fixed file names under /ui/: the page
// (public/index.html, copied as it is) loads exactly these four files.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { apiRulesOf } from './src/model/api-rules.js';

// The service's API definition, whose field rules the forms apply.
const API_DEFINITION = fileURLToPath(
  new URL('../src/control/restapi/operations/embedded_spec.json', import.meta.url),
);

// `virtual:api-rules`: only the rules, not the whole definition, go into
// the bundle.
function apiRules() {
  const id = 'virtual:api-rules';
  return {
    name: 'orvane-api-rules',
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load(resolved) {
      if (resolved !== `\0${id}`) return null;
      this.addWatchFile(API_DEFINITION);
      const rules = apiRulesOf(JSON.parse(readFileSync(API_DEFINITION, 'utf8')));
      return `export default ${JSON.stringify(rules)};`;
    },
  };
}

function assetFileName(asset) {
  const name = asset.names?.[0] ?? asset.name ?? '';
  if (name.endsWith('.css')) return 'css/[name][extname]';
  if (/\.(woff2?|ttf|eot)$/.test(name)) return 'fonts/[name][extname]';
  return 'img/[name][extname]';
}

export default defineConfig({
  base: '/ui/',
  plugins: [vue(), apiRules()],
  build: {
    sourcemap: false,
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    modulePreload: false,
    rollupOptions: {
      input: { app: 'src/main.js' },
      output: {
        entryFileNames: 'js/[name].js',
        chunkFileNames: 'js/[name].js',
        assetFileNames: assetFileName,
        manualChunks(id) {
          return id.includes('/node_modules/') ? 'chunk-vendors' : undefined;
        },
      },
    },
  },
});
