// Serves the views host through Vite with the page's real configuration (style sheet, fonts)
// and the build settings pointed at a running keldrin-services, and opens it in Debian's
// Chromium through playwright-core: one browser context per person, each signed in as that
// person. Screenshots go to web/test-results/views/.
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { build, createServer, preview, type ViteDevServer } from 'vite';
import { readPageSettings } from '../../build/pageSettings.ts';
import { signIn, type RunningServices, type SignedInUser } from '../services';
import { patientMs } from '../waits.ts';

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

/** The host from the dev server, or (for measurements) built for production and served. */
export interface HarnessMode {
  production?: boolean;
}

interface Served {
  origin: string;
  path: string;
  close: () => Promise<void>;
}

async function serveHost(define: Record<string, string>, production: boolean): Promise<Served> {
  const common = {
    configFile: join(webRoot, 'vite.config.ts'),
    root: webRoot,
    logLevel: 'warn' as const,
  };
  const server = { host: '127.0.0.1', port: 0, strictPort: false };
  if (production) {
    const outDir = await mkdtemp(join(tmpdir(), 'keldrin-views-host-'));
    await build({
      ...common,
      define,
      build: {
        outDir,
        emptyOutDir: true,
        rollupOptions: { input: join(webRoot, 'test-support/viewsHost/index.html') },
      },
    });
    const served = await preview({ ...common, preview: server, build: { outDir } });
    const address = served.httpServer.address();
    if (!address || typeof address === 'string') throw new Error('preview server has no port');
    return {
      origin: `http://127.0.0.1:${address.port}`,
      path: '/test-support/viewsHost/index.html',
      close: async () => {
        await served.close();
        await rm(outDir, { recursive: true, force: true });
      },
    };
  }
  const dev: ViteDevServer = await createServer({
    ...common,
    cacheDir: join(webRoot, 'node_modules/.vite-views-host'),
    server: { ...server, hmr: false, ws: false },
    define,
    optimizeDeps: {
      entries: ['test-support/viewsHost/index.html'],
      include: ['react', 'react-dom/client', 'react/jsx-dev-runtime', '@supabase/supabase-js'],
    },
  });
  await dev.listen();
  const address = dev.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('dev server has no port');
  return {
    origin: `http://127.0.0.1:${address.port}`,
    path: '/test-support/viewsHost/index.html',
    close: () => dev.close(),
  };
}

export async function startViewsHarness(
  services: RunningServices,
  mode: HarnessMode = {},
): Promise<ViewsHarness> {
  const page = readPageSettings(services.backendUrl);
  // The services run on ports of their own here: the video service's too, or no playback
  // address would ever be signed.
  page.video = { domainSource: services.videoUrl, deliveryDomainSource: services.videoUrl };
  const served = await serveHost(
    { __KELDRIN_SETTINGS__: JSON.stringify(page) },
    mode.production ?? false,
  );
  const { origin } = served;
  const url = `${origin}${served.path}`;

  let browser: Browser;
  try {
    browser = await chromium.launch({
      executablePath: process.env.KELDRIN_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-sync'],
    });
  } catch (error) {
    await served.close();
    throw error;
  }
  await mkdir(screenshotDir, { recursive: true });

  return {
    origin,
    openAs: async (phone, viewport = { width: 1280, height: 800 }) => {
      const user = await signIn(services, phone);
      const context = await browser.newContext({ viewport });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
      context.setDefaultTimeout(patientMs);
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
      await served.close();
    },
  };
}
