// Builds the views host with the page's own build (settings file, style sheet, fonts) into a
// directory laid out like the program's web build, for the native test that embeds it into
// the real program. Usage: node buildHost.mjs <output directory>
import { renameSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { build } from 'vite';

const [outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node buildHost.mjs <output directory>');
  process.exit(2);
}
const webRoot = resolve(import.meta.dirname, '../..');
const out = resolve(outDir);
await build({
  configFile: join(webRoot, 'vite.config.ts'),
  root: webRoot,
  logLevel: 'warn',
  build: {
    outDir: out,
    emptyOutDir: true,
    rollupOptions: { input: join(webRoot, 'test-support/viewsHost/index.html') },
  },
});
// The shell serves the page as /index.html; its assets are addressed from the root.
renameSync(join(out, 'test-support/viewsHost/index.html'), join(out, 'index.html'));
rmSync(join(out, 'test-support'), { recursive: true, force: true });
