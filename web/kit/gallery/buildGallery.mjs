// Builds the kit gallery with the page's own build configuration (style sheet, fonts, image
// records) into a directory laid out like the program's web build, for the native test that
// embeds it into the real program. Usage: node buildGallery.mjs <output directory>
import { mkdirSync, renameSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { build } from 'vite';

const [outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node buildGallery.mjs <output directory>');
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
    rollupOptions: { input: join(webRoot, 'kit/gallery/index.html') },
  },
});
// The shell serves the page as /index.html; its assets are addressed from the root.
mkdirSync(out, { recursive: true });
renameSync(join(out, 'kit/gallery/index.html'), join(out, 'index.html'));
rmSync(join(out, 'kit'), { recursive: true, force: true });
