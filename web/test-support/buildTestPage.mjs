// Builds a test page for native tests: one TypeScript entry bundled into an ES module (with its
// lazily loaded chunks) beside an index.html that loads it.
// Usage: node buildTestPage.mjs <entry.ts> <output directory>
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { build } from 'vite';

const [entry, outDir] = process.argv.slice(2);
if (!entry || !outDir) {
  console.error('usage: node buildTestPage.mjs <entry.ts> <output directory>');
  process.exit(2);
}

await build({
  configFile: false,
  root: resolve(import.meta.dirname, '..'),
  logLevel: 'warn',
  build: {
    outDir: resolve(outDir),
    emptyOutDir: true,
    minify: false,
    lib: { entry: resolve(entry), formats: ['es'], fileName: 'page' },
  },
});
mkdirSync(outDir, { recursive: true });
writeFileSync(
  resolve(outDir, 'index.html'),
  '<!doctype html>\n<html><head><meta charset="utf-8"><script type="module" src="./page.js"></script></head><body></body></html>\n',
);
