// Serves the kit gallery through Vite with the page's real configuration (so its real style
// sheet and fonts) and opens it in Debian's Chromium through playwright-core. Screenshots go
// to web/test-results/kit/ for a reviewer to look at.
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';

const webRoot = resolve(import.meta.dirname, '../..');
export const screenshotDir = join(webRoot, 'test-results/kit');

export interface Gallery {
  page: Page;
  /** The gallery's address. */
  url: string;
  /** Loads the gallery afresh at this window size and waits for its fonts. */
  open: (width?: number, height?: number) => Promise<void>;
  shot: (name: string) => Promise<void>;
  close: () => Promise<void>;
}

export async function startGallery(): Promise<Gallery> {
  const server: ViteDevServer = await createServer({
    configFile: join(webRoot, 'vite.config.ts'),
    root: webRoot,
    logLevel: 'warn',
    cacheDir: join(webRoot, 'node_modules/.vite-kit-gallery'),
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, ws: false },
    optimizeDeps: {
      entries: ['kit/gallery/index.html'],
      include: ['react', 'react-dom/client', 'react/jsx-dev-runtime'],
    },
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('dev server has no port');
  const url = `http://127.0.0.1:${address.port}/kit/gallery/index.html`;

  const profile = await mkdtemp(join(tmpdir(), 'keldrin-kit-'));
  let context: BrowserContext;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.KELDRIN_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-sync'],
      viewport: { width: 1000, height: 700 },
    });
  } catch (error) {
    await server.close();
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
  const page = context.pages()[0] ?? (await context.newPage());
  await mkdir(screenshotDir, { recursive: true });
  return {
    page,
    url,
    open: async (width = 1000, height = 700) => {
      await page.setViewportSize({ width, height });
      await page.goto(url);
      await page.waitForFunction(() => window.kit !== undefined);
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
    },
    shot: async (name) => {
      await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
    },
    close: async () => {
      await context.close();
      await server.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
