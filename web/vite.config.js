// The console is built into fixed file names under /ui/: the page
// (public/index.html, copied as it is) loads exactly these four files.
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';

function assetFileName(asset) {
  const name = asset.names?.[0] ?? asset.name ?? '';
  if (name.endsWith('.css')) return 'css/[name][extname]';
  if (/\.(woff2?|ttf|eot)$/.test(name)) return 'fonts/[name][extname]';
  return 'img/[name][extname]';
}

export default defineConfig({
  base: '/ui/',
  plugins: [vue()],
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
