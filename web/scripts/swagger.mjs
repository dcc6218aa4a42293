// Copies the API viewer's files (no source maps, no ES-module builds) and
// writes its initializer, which reads the service's own definition and asks
// no outside validator.
// Usage: node swagger.mjs <target folder>
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const target = process.argv[2];
const dist = join(createRequire(import.meta.url).resolve('swagger-ui-dist/package.json'), '..');
const files = [
  'index.html',
  'index.css',
  'swagger-ui.css',
  'swagger-ui-bundle.js',
  'swagger-ui-standalone-preset.js',
  'oauth2-redirect.html',
  'oauth2-redirect.js',
  'favicon-16x16.png',
  'favicon-32x32.png',
  'LICENSE',
];

mkdirSync(target, { recursive: true });
for (const file of files) {
  copyFileSync(join(dist, file), join(target, file));
}
writeFileSync(
  join(target, 'swagger-initializer.js'),
  `window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: '/swagger/swagger.json',
    validatorUrl: null,
    dom_id: '#swagger-ui',
    deepLinking: true,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: 'StandaloneLayout',
  });
};
`,
);
