// Serves the views host through Vite with the page's real configuration (style sheet, fonts)
// and the build settings pointed at a running keldrin-services, and opens it in Debian's
// Chromium through playwright-core: one browser context per person, each signed in as that
// person. Screenshots go to web/test-results/views/.
import { mkdir } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { settingsFile, signIn, type RunningServices, type SignedInUser } from '../services';

const webRoot = resolve(import.meta.dirname, '../..');
export const screenshotDir = join(webRoot, 'test-results/views');

export interface Person {
  page: Page;
  context: BrowserContext;
  user: SignedInUser;
  shot: (name: string) => Promise<void>;
  /** Loads the host afresh (nothing kept in the page) and signs in again. */
  reopen: () => Promise<void>;
}

export interface ViewsHarness {
  origin: string;
  /** A fresh browser context signed in as the person with this number, showing the host. */
  openAs: (phone: string, viewport?: { width: number; height: number }) => Promise<Person>;
  close: () => Promise<void>;
}

export async function startViewsHarness(services: RunningServices): Promise<ViewsHarness> {
  const all = JSON.parse(readFileSync(settingsFile(), 'utf8')) as Record<string, unknown> & {
    backend: { url: string };
  };
  // The services' own section (their signing secret) never reaches a page.
  const page = Object.fromEntries(Object.entries(all).filter(([name]) => name !== 'services'));
  page.backend = { ...all.backend, url: services.backendUrl };
  const server: ViteDevServer = await createServer({
    configFile: join(webRoot, 'vite.config.ts'),
    root: webRoot,
    logLevel: 'warn',
    cacheDir: join(webRoot, 'node_modules/.vite-views-host'),
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, ws: false },
    define: { __KELDRIN_SETTINGS__: JSON.stringify(page) },
    optimizeDeps: {
      entries: ['test-support/viewsHost/index.html'],
      include: ['react', 'react-dom/client', 'react/jsx-dev-runtime', '@supabase/supabase-js'],
    },
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('dev server has no port');
  const origin = `http://127.0.0.1:${address.port}`;
  const url = `${origin}/test-support/viewsHost/index.html`;

  let browser: Browser;
  try {
    browser = await chromium.launch({
      executablePath: process.env.KELDRIN_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-sync'],
    });
  } catch (error) {
    await server.close();
    throw error;
  }
  await mkdir(screenshotDir, { recursive: true });

  return {
    origin,
    openAs: async (phone, viewport = { width: 1280, height: 800 }) => {
      const user = await signIn(services, phone);
      const context = await browser.newContext({ viewport });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
      const page = await context.newPage();
      const reopen = async () => {
        await page.goto(url);
        await page.waitForFunction(() => typeof window.startHost === 'function');
        await page.evaluate((tokens) => window.startHost(tokens), {
          access_token: user.accessToken,
          refresh_token: user.refreshToken,
        });
        await page.waitForFunction(() => window.host !== undefined);
        await page.evaluate(() => document.fonts.ready.then(() => undefined));
      };
      await reopen();
      return {
        page,
        context,
        user,
        reopen,
        shot: async (name) => {
          await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
        },
      };
    },
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}
