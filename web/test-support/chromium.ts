// Runs page modules in Debian's Chromium: a Vite dev server serves the modules of web/ (with
// the build's settings) plus a blank page and the test's fixture files, and playwright-core
// drives a fresh headless Chromium profile against it. Never downloads a browser.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { createServer, type Plugin, type ViteDevServer } from 'vite';
import { readPageSettings } from '../build/pageSettings.ts';
import type { RunningServices, SignedInUser } from './services';
import { patientMs } from './waits.ts';

declare global {
  interface Window {
    /** Loads a module of web/ (or a package) through the dev server, in the page. */
    // eslint-disable-next-line @typescript-eslint/no-explicit-any -- modules of any shape
    __load(path: string): Promise<any>;
  }
}

const webRoot = resolve(import.meta.dirname, '..');
export const chromiumPath = process.env.KELDRIN_CHROMIUM ?? '/usr/bin/chromium';

const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export interface BrowserHarness {
  page: Page;
  context: BrowserContext;
  /** Origin of the dev server, e.g. http://127.0.0.1:40123 */
  origin: string;
  /** The browser's profile directory (unique to this harness). */
  profile: string;
  /** Address at which the page can fetch a fixture file of `fixtureDir` by its name. */
  fixtureUrl: (name: string) => string;
  close: () => Promise<void>;
}

// A blank same-origin document, and the test's files under /__fixtures__/.
function harnessPages(fixtureDir: string): Plugin {
  return {
    name: 'keldrin-browser-harness',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const url = req.url ?? '';
        if (url === '/__blank__') {
          res.setHeader('Content-Type', 'text/html');
          res.end(
            '<!doctype html><meta charset="utf-8"><title>harness</title>' +
              '<script type="module">import "/@vite/env"; window.__load = (path) => import(path);</script>',
          );
          return;
        }
        if (url.startsWith('/__fixtures__/')) {
          readFile(join(fixtureDir, basename(decodeURIComponent(url))))
            .then((bytes) => {
              res.setHeader('Content-Type', 'application/octet-stream');
              res.end(bytes);
            })
            .catch(() => {
              res.statusCode = 404;
              res.end();
            });
          return;
        }
        next();
      });
    },
  };
}

export interface HarnessOptions {
  fixtureDir: string;
  /** IANA zone the browser runs in. */
  timezoneId?: string;
  /** Build settings the served modules see in place of the settings file's. */
  settings?: unknown;
  /** Modules to load once up front, so the dev server has bundled their dependencies. */
  warm?: string[];
}

export async function startBrowserHarness(options: HarnessOptions): Promise<BrowserHarness> {
  const server: ViteDevServer = await createServer({
    configFile: join(webRoot, 'vite.config.ts'),
    root: webRoot,
    appType: 'custom',
    logLevel: 'warn',
    cacheDir: join(webRoot, 'node_modules/.vite-browser-tests'),
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, ws: false },
    optimizeDeps: {
      include: [
        'blurhash',
        'exifr',
        '@supabase/supabase-js',
        'react',
        'react/jsx-dev-runtime',
        'react-dom',
        'react-dom/client',
      ],
      noDiscovery: true,
    },
    plugins: [harnessPages(options.fixtureDir)],
    ...(options.settings === undefined
      ? {}
      : { define: { __KELDRIN_SETTINGS__: JSON.stringify(options.settings) } }),
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('dev server has no port');
  const origin = `http://127.0.0.1:${address.port}`;

  const profile = await mkdtemp(join(tmpdir(), 'keldrin-chromium-'));
  let context: BrowserContext;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      args: chromiumFlags,
      ...(options.timezoneId ? { timezoneId: options.timezoneId } : {}),
    });
  } catch (error) {
    await server.close();
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
  // Playwright's own waits (locators, waitForFunction) as patient as the suites' polls.
  context.setDefaultTimeout(patientMs);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${origin}/__blank__`);
  await page.waitForFunction(() => typeof window.__load === 'function');
  for (const module of options.warm ?? []) {
    await page.evaluate((path) => window.__load(path).then(() => undefined), module);
  }
  return {
    page,
    context,
    origin,
    profile,
    fixtureUrl: (name) => `/__fixtures__/${encodeURIComponent(name)}`,
    close: async () => {
      await context.close();
      await server.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

export interface SignedInHarnessOptions extends Omit<HarnessOptions, 'settings'> {
  services: Pick<RunningServices, 'backendUrl'>;
  user: Pick<SignedInUser, 'accessToken' | 'refreshToken'>;
}

/** A harness whose page's own backend client talks to `services`, signed in as `user`. */
export async function startSignedInHarness(
  options: SignedInHarnessOptions,
): Promise<BrowserHarness> {
  const { services, user, ...harnessOptions } = options;
  const settings = readPageSettings(services.backendUrl);
  const harness = await startBrowserHarness({ ...harnessOptions, settings });
  try {
    await harness.page.evaluate(
      async (tokens) => {
        const { BackendClient } = await window.__load('/backend/client.ts');
        const { error } = await BackendClient.auth.setSession(tokens);
        if (error) throw error;
      },
      { access_token: user.accessToken, refresh_token: user.refreshToken },
    );
  } catch (failure) {
    await harness.close();
    throw failure;
  }
  return harness;
}
