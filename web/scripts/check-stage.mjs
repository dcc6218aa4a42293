// Fails the build when a file that the service or the console's page names
// is missing from the staging folder (a changed bundler setting would
// otherwise ship a console that loads nothing).
// Usage: node check-stage.mjs <staging folder>
import { existsSync } from 'node:fs';
import { join } from 'node:path';

const stage = process.argv[2];
const required = [
  'ui/index.html',
  'ui/favicon.ico',
  'ui/js/app.js',
  'ui/js/chunk-vendors.js',
  'ui/css/app.css',
  'ui/css/chunk-vendors.css',
  'ui/fonts',
  'ui/img',
  'swagger/index.html',
  'swagger/swagger-initializer.js',
  'swagger/swagger-ui-bundle.js',
];
const missing = required.filter((file) => !existsSync(join(stage, file)));
if (missing.length > 0) {
  console.error(`web build: missing from the built files: ${missing.join(', ')}`);
  process.exit(1);
}
