// What every journey file shares: keldrin-services at the build's ports with the demo data
// and a fixed code, the driver hosts, and where pictures of the screens go.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, afterEach, beforeAll } from 'vitest';
import {
  madeBeforeAll,
  startServices,
  TEST_OTP,
  type RunningServices,
} from '../test-support/services.ts';
import { servePage } from '../test-support/servePage.ts';
import { ProgramDriverHost, launchChromium, type JourneyDriver } from './drivers.ts';

export { TEST_OTP };

/** The demo people of `keldrin-services seed`, as the sign-in screen takes their numbers. */
export const demo = {
  ava: { typed: '555 010 0001', phone: '+15550100001' },
  ben: { typed: '555 010 0002', phone: '+15550100002' },
  cleo: { typed: '555 010 0003', phone: '+15550100003' },
} as const;

/** Seeded services on the build's own ports, for the calling file. */
export function seededServices(): RunningServices {
  let started: RunningServices | undefined;
  afterAll(async () => {
    await started?.stop();
  });
  return madeBeforeAll('keldrin-services', async () => {
    started = await startServices({ seed: true, settingsPorts: true });
    return started;
  });
}

export type DriverKind = 'program' | 'chromium';
export const driverKinds: DriverKind[] = ['program', 'chromium'];

export interface Product {
  /** Opens the product anew; the journey's hooks close what is still open after each test. */
  open(): Promise<JourneyDriver>;
  /** The driver opened last. */
  current(): JourneyDriver;
  /** Quits and starts the program again; in Chromium, loads the page again (same profile). */
  restart(): Promise<JourneyDriver>;
}

/**
 * The product in the given driver for the calling describe block: WebKitWebDriver starts with
 * the block when it drives the program, with an empty keyring; a failing test leaves a
 * screenshot of where it stood.
 */
export function productIn(kind: DriverKind): Product {
  let host: ProgramDriverHost | undefined;
  let driver: JourneyDriver | undefined;
  beforeAll(async () => {
    if (kind !== 'program') return;
    // Each file starts signed out, whichever file ran before it and whatever it left stored.
    clearKeyring();
    host = await ProgramDriverHost.start();
  });
  afterEach(async (context) => {
    if (context.task.result?.state === 'fail') {
      const name = `failed-${kind}-${context.task.name.slice(0, 40).replace(/\W+/g, '-')}`;
      await driver?.screenshot(screenshotPath(name)).catch(() => undefined);
    }
    await driver?.close();
    driver = undefined;
  });
  afterAll(async () => {
    await host?.stop();
  });
  return {
    open: async () => {
      await driver?.close();
      driver = await openProduct(kind, host);
      return driver;
    },
    current: () => {
      if (!driver) throw new Error('the product is not open');
      return driver;
    },
    restart: async () => {
      if (kind === 'program' || !driver) {
        await driver?.close();
        driver = await openProduct(kind, host);
      } else {
        await driver.reload();
      }
      return driver;
    },
  };
}

/**
 * Opens the product in the given driver: the program started anew (with whatever the keyring
 * holds), or a fresh Chromium profile on the built page.
 */
export async function openProduct(
  kind: DriverKind,
  host: ProgramDriverHost | undefined,
): Promise<JourneyDriver> {
  if (kind === 'program') {
    if (!host) throw new Error('the program needs a driver host');
    return host.launch();
  }
  const page = await servePage();
  const driver = await launchChromium(page.origin);
  return {
    ...bindAll(driver),
    close: async () => {
      await driver.close();
      await page.close();
    },
  };
}

function bindAll(driver: JourneyDriver): JourneyDriver {
  const bound = {} as Record<string, unknown>;
  const source = driver as unknown as Record<string, unknown>;
  for (const name of Object.getOwnPropertyNames(Object.getPrototypeOf(driver))) {
    const value = source[name];
    if (typeof value === 'function') bound[name] = (value as () => unknown).bind(driver);
  }
  bound.kind = driver.kind;
  return bound as unknown as JourneyDriver;
}

/** Where a journey leaves its screenshots (build/<preset>/journeys/). */
export function screenshotPath(name: string): string {
  const dir = resolve(process.env.KELDRIN_BUILD_DIR ?? '../build/debug', 'journeys');
  mkdirSync(dir, { recursive: true });
  return join(dir, `${name}.png`);
}

// ---- the keyring and the application menu of the running program ---------------------------

/** The keychain item's service: the program's identifier. */
export const programId = 'com.brenvollat.keldrin.mac';
/** The backend client's session key for the build's backend (127.0.0.1 → "127"). */
export const sessionKey = 'sb-127-auth-token';

/** The session the program keeps in the keyring, or null when there is none. */
export function keyringSession(): string | null {
  const found = spawnSync('secret-tool', ['lookup', 'service', programId, 'account', sessionKey], {
    encoding: 'utf8',
  });
  return found.status === 0 && found.stdout !== '' ? found.stdout : null;
}

export function clearKeyring(): void {
  spawnSync('secret-tool', ['clear', 'service', programId, 'account', sessionKey]);
}

function gdbus(objectPath: string, method: string, ...args: string[]): string {
  const call = spawnSync(
    'gdbus',
    [
      'call',
      '--session',
      '--dest',
      programId,
      '--object-path',
      objectPath,
      '--method',
      method,
      ...args,
    ],
    { encoding: 'utf8' },
  );
  if (call.status !== 0) throw new Error(`${method}: ${call.stderr}`);
  return call.stdout;
}

/**
 * Chooses an item of the program's menu bar by its label, as a desktop's global menu does: the
 * menu the program exports on the session bus names the item's action, and activating that
 * action runs exactly what clicking the item runs.
 */
export function chooseMenuItem(label: string): void {
  const base = `/${programId.replaceAll('.', '/')}`;
  const groups = Array.from({ length: 16 }, (_, group) => group).join(',');
  const menus = gdbus(`${base}/menus/menubar`, 'org.gtk.Menus.Start', `[${groups}]`);
  const quoted = `'label': <'${label}'>`;
  const item = menus.split('{').find((entry) => entry.includes(quoted));
  const action = item && /'action': <'app\.([^']+)'>/.exec(item)?.[1];
  if (!action) throw new Error(`no menu item "${label}" in ${menus}`);
  gdbus(base, 'org.gtk.Actions.Activate', action, '[]', '{}');
}
