// Builds a test page with the page's own build settings (the settings file, the style-sheet
// generator, React) into a directory of its own, its HTML entry stored as index.html, ready to
// be embedded into a test build of the program.
// Usage: node buildAppPage.mjs <entry.html> <output directory>
import { renameSync, rmSync } from 'node:fs';
import { relative, resolve } from 'node:path';
import { build } from 'vite';

const [entry, outDir] = process.argv.slice(2);
if (!entry || !outDir) {
  console.error('usage: node buildAppPage.mjs <entry.html> <output directory>');
  process.exit(2);
}
const webRoot = resolve(import.meta.dirname, '..');
await build({
  configFile: resolve(webRoot, 'vite.config.ts'),
  logLevel: 'warn',
  build: {
    outDir: resolve(outDir),
    emptyOutDir: true,
    rollupOptions: { input: resolve(entry) },
  },
});
const built = relative(webRoot, resolve(entry));
renameSync(resolve(outDir, built), resolve(outDir, 'index.html'));
rmSync(resolve(outDir, built.split('/')[0]), { recursive: true, force: true });
