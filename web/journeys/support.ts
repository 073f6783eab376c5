// What every journey file shares: keldrin-services at the build's ports with the demo data
// and a fixed code, the driver hosts, and where pictures of the screens go.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll } from 'vitest';
import {
  madeBeforeAll,
  startServices,
  TEST_OTP,
  type RunningServices,
} from '../test-support/services.ts';
import { ProgramDriverHost, launchChromium, servePage, type JourneyDriver } from './drivers.ts';

export { TEST_OTP };

/** The demo people of `keldrin-services seed`, as the sign-in screen takes their numbers. */
export const demo = {
  ava: { typed: '555 010 0001', phone: '+15550100001' },
  ben: { typed: '555 010 0002', phone: '+15550100002' },
  cleo: { typed: '555 010 0003', phone: '+15550100003' },
} as const;

/** Ava's moments as the seed makes them, in the order the sidebar lists them. */
export const avaSeededTitles = ['CABIN WEEKEND', 'NIGHT TRAIN', 'SUNDAY MARKET'];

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

/** One WebKitWebDriver for the calling file. */
export function programHost(): ProgramDriverHost {
  let host: ProgramDriverHost | undefined;
  afterAll(async () => {
    await host?.stop();
  });
  return madeBeforeAll('WebKitWebDriver', async () => (host = await ProgramDriverHost.start()));
}

export type DriverKind = 'program' | 'chromium';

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
