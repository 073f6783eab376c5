// Starts the built keldrin-services for a test file: free loopback ports, a fresh data
// directory and a fixed sign-in code. Used by every suite against the services: most through
// `servicesForFile`, which starts them before the file's tests and stops them after.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { afterAll, beforeAll } from 'vitest';
import WebSocket from 'ws';
import { settingsFile } from '../build/pageSettings.ts';

export const TEST_OTP = '424242';

export interface ServicesSettings {
  anonKey: string;
  jwtSecret: string;
}

export interface RunningServices extends ServicesSettings {
  backendUrl: string;
  videoUrl: string;
  analyticsUrl: string;
  dataDir: string;
  /** The process id (to read its memory from /proc). */
  pid: number;
  /** Everything the process wrote to standard error so far. */
  log(): string;
  /** Stops the process (SIGTERM, then SIGKILL after 10 s) and removes its data directory. */
  stop(): Promise<void>;
  /** Kills the process at once (SIGKILL) and keeps the data directory. */
  kill(): Promise<void>;
}

export interface StartOptions {
  /** Reuse a data directory (for restart tests); a fresh temporary one otherwise. */
  dataDir?: string;
  /** Run `keldrin-services seed` on the data directory first. */
  seed?: boolean;
  testOtp?: string | null;
  extraArgs?: string[];
  /**
   * Listen on the ports the settings file names instead of free ones: the built program
   * reaches the services only there (the journeys run it in a network namespace of their own).
   */
  settingsPorts?: boolean;
}

const webDir = resolve(import.meta.dirname, '..');

export function servicesBinary(): string {
  const buildDir = resolve(webDir, process.env.KELDRIN_BUILD_DIR ?? '../build/debug');
  return join(buildDir, 'services', 'keldrin-services');
}

export { settingsFile };

export function readServicesSettings(): ServicesSettings {
  const settings = JSON.parse(readFileSync(settingsFile(), 'utf8')) as {
    backend: { anonKey: string };
    services: { jwtSecret: string };
  };
  return { anonKey: settings.backend.anonKey, jwtSecret: settings.services.jwtSecret };
}

function waitForExit(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => child.once('exit', () => done()));
}

export async function startServices(options: StartOptions = {}): Promise<RunningServices> {
  const binary = servicesBinary();
  // KELDRIN_SERVICES_DATA_DIR (the soak) keeps one data folder for every start; it outlives them.
  const sharedDir = process.env.KELDRIN_SERVICES_DATA_DIR || undefined;
  const ownDir = options.dataDir === undefined && sharedDir === undefined;
  const dataDir = options.dataDir ?? sharedDir ?? mkdtempSync(join(tmpdir(), 'keldrin-services-'));
  const common = ['--settings', settingsFile(), '--data', dataDir];
  if (options.seed) {
    const seeded = spawnSync(binary, [...common, 'seed'], { encoding: 'utf8' });
    if (seeded.status !== 0) throw new Error(`seed failed: ${seeded.stderr}`);
  }
  const otp = options.testOtp === undefined ? TEST_OTP : options.testOtp;
  const freePorts = ['--backend-port', '0', '--video-port', '0', '--analytics-port', '0'];
  const args = [
    ...common,
    ...(options.settingsPorts ? [] : freePorts),
    ...(otp ? ['--test-otp', otp] : []),
    ...(options.extraArgs ?? []),
  ];
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr?.setEncoding('utf8').on('data', (chunk: string) => (stderr += chunk));

  const ports = await new Promise<Record<string, number>>((done, fail) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(
      () => fail(new Error(`keldrin-services did not start:\n${stderr}`)),
      30_000,
    );
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`keldrin-services exited with ${code}:\n${stderr}`));
    });
    lines.on('line', (line) => {
      const match = /^listening (.*)$/.exec(line);
      if (!match) return;
      clearTimeout(timer);
      const found: Record<string, number> = {};
      for (const pair of match[1]!.split(' ')) {
        const [name, port] = pair.split('=');
        found[name!] = Number(port);
      }
      done(found);
    });
  });

  const backendUrl = `http://127.0.0.1:${ports.backend}`;
  const health = await fetch(`${backendUrl}/auth/v1/health`);
  if (!health.ok) throw new Error(`keldrin-services health check answered ${health.status}`);

  const stopProcess = async (signal: NodeJS.Signals) => {
    const exited = waitForExit(child);
    child.kill(signal);
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await exited;
    clearTimeout(timer);
  };
  return {
    ...readServicesSettings(),
    backendUrl,
    videoUrl: `http://127.0.0.1:${ports.video}`,
    analyticsUrl: `http://127.0.0.1:${ports.analytics}`,
    dataDir,
    pid: child.pid!,
    log: () => stderr,
    stop: async () => {
      await stopProcess('SIGTERM');
      if (ownDir) rmSync(dataDir, { recursive: true, force: true });
    },
    kill: () => stopProcess('SIGKILL'),
  };
}

/** A client library instance as the page configures it, with an in-memory session store. */
export function createTestClient(services: RunningServices): SupabaseClient {
  return createClient(services.backendUrl, services.anonKey, {
    auth: { autoRefreshToken: false, persistSession: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
  });
}

export interface SignedInUser {
  client: SupabaseClient;
  userId: string;
  accessToken: string;
  refreshToken: string;
  phone: string;
}

/** Signs a phone number in through send-otp / verify-otp and hands the tokens to a client. */
export async function signIn(services: RunningServices, phone: string): Promise<SignedInUser> {
  const post = async (name: string, body: object) => {
    const res = await fetch(`${services.backendUrl}/functions/v1/${name}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${services.anonKey}` },
      body: JSON.stringify(body),
    });
    return (await res.json()) as Record<string, unknown>;
  };
  const sent = await post('send-otp', { phone });
  if (sent.success !== true) throw new Error(`send-otp failed: ${JSON.stringify(sent)}`);
  const verified = await post('verify-otp', { phone, code: TEST_OTP });
  const session = verified.session as { access_token: string; refresh_token: string } | undefined;
  if (verified.valid !== true || !session) {
    throw new Error(`verify-otp failed: ${JSON.stringify(verified)}`);
  }
  const client = createTestClient(services);
  const { data, error } = await client.auth.setSession(session);
  if (error || !data.user) throw error ?? new Error('setSession gave no user');
  return {
    client,
    userId: data.user.id,
    accessToken: session.access_token,
    refreshToken: session.refresh_token,
    phone,
  };
}

let phoneCounter = Math.floor(Math.random() * 1_000_000);
/** A phone number ("+1555" and seven digits) that no other call in this process returns. */
export function uniquePhone(): string {
  phoneCounter = (phoneCounter + 1) % 10_000_000;
  return `+1555${String(phoneCounter).padStart(7, '0')}`;
}

/**
 * Stands for a value a `beforeAll` hook makes: the suite holds it from the start, and every
 * use inside its tests and later hooks reaches the value the hook made.
 */
export function madeBeforeAll<T extends object>(name: string, make: () => Promise<T>): T {
  let value: T | undefined;
  beforeAll(async () => {
    value = await make();
  });
  const current = (): T => {
    if (value === undefined) throw new Error(`${name} is made before the tests; use it in them`);
    return value;
  };
  return new Proxy({} as T, {
    get: (_target, key) => Reflect.get(current(), key),
    has: (_target, key) => Reflect.has(current(), key),
    ownKeys: () => Reflect.ownKeys(current()),
    getOwnPropertyDescriptor: (_target, key) => Reflect.getOwnPropertyDescriptor(current(), key),
  });
}

/** keldrin-services for the calling test file: started before its tests, stopped after. */
export function servicesForFile(options: StartOptions = {}): RunningServices {
  let started: RunningServices | undefined;
  afterAll(async () => {
    await started?.stop();
  });
  return madeBeforeAll('keldrin-services', async () => (started = await startServices(options)));
}

/** A user with a number of its own, signed in before the file's tests. */
export function userForFile(services: RunningServices): SignedInUser {
  return madeBeforeAll('the signed-in user', () => signIn(services, uniquePhone()));
}
