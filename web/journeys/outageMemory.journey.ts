// A measurement, not a test: the program's memory (PSS of its process tree) while a save waits
// for services that are down. Runs only when asked, and asserts nothing about the figures:
//   KELDRIN_MEASURE_OUTAGE_MINUTES=15 tests/journeys/run.sh build/debug outageMemory
// Each minute's figure is printed and appended to $KELDRIN_MEASURE_OUTAGE_LOG when set.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { appendFileSync, readFileSync, readlinkSync, readdirSync, realpathSync } from 'node:fs';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { startServices, type RunningServices } from '../test-support/services.ts';
import { ProgramDriverHost, programPath } from './drivers.ts';
import { card, cardWith, signInWithCode } from './steps.ts';
import { clearKeyring, demo } from './support.ts';

const minutes = Number(process.env.KELDRIN_MEASURE_OUTAGE_MINUTES ?? 0);
const log = process.env.KELDRIN_MEASURE_OUTAGE_LOG;

/** The program this journey's driver started: the one process running the built binary. */
function programPid(): number {
  const binary = realpathSync(programPath);
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === binary) return Number(entry);
    } catch {
      // not ours to read, or gone meanwhile
    }
  }
  throw new Error('the program is not running');
}

function note(line: string): void {
  console.log(line);
  if (log) appendFileSync(log, `${line}\n`);
}

/** The process and all its descendants (the web view's processes among them). */
function tree(pid: number): number[] {
  let children: number[] = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const listed = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
      children = children.concat(listed.split(/\s+/).filter(Boolean).map(Number));
    }
  } catch {
    // gone meanwhile
  }
  return [pid, ...children.flatMap(tree)];
}

/** PSS and USS (private pages, which other processes sharing libraries do not change). */
function memoryKib(pid: number): { pss: number; uss: number } {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name: string) =>
      Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, uss: 0 };
  }
}

function commandOf(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]!.split('/').pop()!;
  } catch {
    return '?';
  }
}

function measure(label: string): void {
  const pid = programPid();
  const parts = tree(pid).map((p) => ({ name: commandOf(p), ...memoryKib(p) }));
  const pss = parts.reduce((sum, part) => sum + part.pss, 0);
  const uss = parts.reduce((sum, part) => sum + part.uss, 0);
  const each = parts.map((p) => `${p.name}=${p.pss}/${p.uss}`).join(' ');
  note(`${label} tree_pss_kib=${pss} tree_uss_kib=${uss} (pss/uss) ${each}`);
}

describe.skipIf(minutes <= 0)('memory during an outage with a save waiting', () => {
  let host: ProgramDriverHost;
  let services: RunningServices | undefined;
  beforeAll(async () => {
    clearKeyring();
    host = await ProgramDriverHost.start();
    services = await startServices({ seed: true, settingsPorts: true });
  });
  afterAll(async () => {
    await services?.stop();
    await host.stop();
  });

  it('measures', { timeout: (minutes + 5) * 60_000, retry: 0 }, async () => {
    const page = await host.launch();
    let program: ChildProcess | undefined;
    try {
      await signInWithCode(page, demo.ava.typed);
      await page.waitFor(card, 'NIGHT TRAIN');
      await page.click(await cardWith(page, 'NIGHT TRAIN'));
      await page.waitFor('[aria-label="Story"]');
      await services?.kill();
      services = undefined;
      await page.type('[aria-label="Story"]', 'Typed while the services were down.');
      await page.waitFor('p', 'Not saved yet — retrying');
      // Started again as a person starts it, without a driver: the stored session signs in
      // and the journal's save is retried from then on.
      host.killProgram();
      await page.close().catch(() => undefined);
      // KELDRIN_MEASURE_OUTAGE_WRAPPER runs it under a tool, e.g. "heaptrack -o /tmp/shell".
      const wrapper = (process.env.KELDRIN_MEASURE_OUTAGE_WRAPPER ?? '').split(' ').filter(Boolean);
      program = spawn(
        wrapper[0] ?? programPath,
        [...wrapper.slice(1), ...(wrapper.length ? [programPath] : [])],
        {
          stdio: 'ignore',
        },
      );
      await new Promise((done) => setTimeout(done, 30_000));
      measure('minute 0');
      // What the window shows, beside the figures: the program must be retrying, not stuck.
      if (log) execFileSync('import', ['-window', 'root', `${log}.png`]);
      for (let minute = 1; minute <= minutes; minute += 1) {
        await new Promise((done) => setTimeout(done, 60_000));
        measure(`minute ${minute}`);
      }
    } finally {
      // The program itself, not a wrapper around it, so that a tool writes what it gathered.
      if (program) process.kill(programPid(), 'SIGTERM');
      await page.close().catch(() => undefined);
    }
  });
});
