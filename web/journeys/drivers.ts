// The two ways a journey reaches the page, behind one small interface: the real program driven
// through WebKitWebDriver (selenium-webdriver), and the built page in Debian's Chromium
// (playwright-core). Both send real input to the page; the steps never know which one runs.
import { spawn, type ChildProcess } from 'node:child_process';
import {
  existsSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { By, Key, WebDriver, type WebElement } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http';
import { chromiumPath } from '../test-support/chromium.ts';
import { patientMs } from '../test-support/waits.ts';

export interface Keys {
  /** A key as KeyboardEvent.key names it: a letter ("n", "s") or a named key ("Enter"). */
  key: string;
  ctrl?: boolean;
  /** Command on a Mac, the Super (Windows) key elsewhere. */
  meta?: boolean;
  alt?: boolean;
  shift?: boolean;
}

export interface JourneyDriver {
  readonly kind: 'program' | 'chromium';
  /** Waits until an element matching `css` (and holding `text`, when given) is shown. */
  waitFor(css: string, text?: string, timeoutMs?: number): Promise<void>;
  /** Waits until no shown element matches. */
  waitGone(css: string, text?: string, timeoutMs?: number): Promise<void>;
  count(css: string): Promise<number>;
  texts(css: string): Promise<string[]>;
  click(css: string, text?: string): Promise<void>;
  contextClick(css: string, text?: string): Promise<void>;
  /** Moves the pointer onto the element's centre and leaves it there. */
  hover(css: string, text?: string): Promise<void>;
  /** Clicks into the field, selects what it holds and types `text` over it as key presses. */
  type(css: string, text: string): Promise<void>;
  press(keys: Keys): Promise<void>;
  /** Hands files to a file input, as the file chooser would. */
  setFiles(css: string, paths: string[]): Promise<void>;
  /** Runs `body` (a function body) in the page with `args`; gives its result. */
  script<T>(body: string, ...args: unknown[]): Promise<T>;
  screenshot(file: string): Promise<void>;
  /** Loads the page anew in the same window. */
  reload(): Promise<void>;
  close(): Promise<void>;
}

export const webDir = resolve(import.meta.dirname, '..');
export const buildDir = resolve(webDir, process.env.KELDRIN_BUILD_DIR ?? '../build/debug');
export const programPath = join(buildDir, 'src', 'keldrin');
const waitMs = patientMs;

// The shown elements matching a selector and holding a text, in document order: page code,
// kept as text so that both drivers run exactly this.
const shownElements = `(css, text) => [...document.querySelectorAll(css)].filter((e) => {
  if (text && !(e.textContent || '').includes(text)) return false;
  const box = e.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && getComputedStyle(e).visibility !== 'hidden';
})`;
const shownTexts = `(css) => (${shownElements})(css, '').map((e) => (e.textContent || '').trim())`;

const repaintForAMoment = `
  const dot = document.createElement('div');
  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:.01;pointer-events:none';
  document.body.append(dot);
  let frames = 0;
  const step = () => {
    dot.style.background = frames % 2 ? '#000' : '#010101';
    if (++frames < 60) requestAnimationFrame(step); else dot.remove();
  };
  requestAnimationFrame(step);`;

async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createNetServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

/** A driver command that never answers fails instead of holding the journey forever. */
function within<T>(promise: Promise<T>, what: string, ms = waitMs): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<never>((_, fail) => {
    timer = setTimeout(() => fail(new Error(`no answer from the driver: ${what}`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

async function waitUntil(what: string, check: () => Promise<boolean>, timeoutMs = waitMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await within(check(), what, timeoutMs).catch(() => false)) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

// ---- the real program through WebKitWebDriver ------------------------------------------------

/** One WebKitWebDriver for a test file; each `launch` starts the program anew. */
export class ProgramDriverHost {
  private constructor(
    private readonly driverProcess: ChildProcess,
    private readonly url: string,
  ) {}

  static async start(): Promise<ProgramDriverHost> {
    if (!existsSync(programPath)) throw new Error(`no program at ${programPath}; build it first`);
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const url = `http://127.0.0.1:${port}`;
    await waitUntil('WebKitWebDriver', async () => (await fetch(`${url}/status`)).ok, 10_000);
    return new ProgramDriverHost(child, url);
  }

  /** Starts the program with --automation and gives a driver of its main window. */
  async launch(): Promise<JourneyDriver> {
    const driver = WebDriver.createSession(new Executor(new HttpClient(this.url)), {
      'webkitgtk:browserOptions': { binary: programPath, args: ['--automation'] },
    });
    // A program that never allows automation would leave the session hanging without an error.
    await Promise.race([
      driver.getSession(),
      new Promise((_, fail) => setTimeout(() => fail(new Error('no WebDriver session')), 30_000)),
    ]);
    return new ProgramDriver(driver);
  }

  /**
   * Kills the program this host launched with SIGKILL, as a crash or a power cut would end
   * it: nothing of the page runs after.
   */
  killProgram(): void {
    this.signalProgram('SIGKILL');
  }

  /** Sends `signal` to the program this host launched; gives the ids it went to. */
  signalProgram(signal: NodeJS.Signals): number[] {
    const programs = this.programs();
    for (const pid of programs) process.kill(pid, signal);
    return programs;
  }

  /** Waits until the program this host launched has ended by itself (none runs any more). */
  async programEnded(timeoutMs = waitMs): Promise<void> {
    await waitUntil('the program to end', async () => this.programs().length === 0, timeoutMs);
  }

  // The programs among the driver's own child processes, ended ones (not yet reaped) left out.
  private programs(): number[] {
    const pid = this.driverProcess.pid;
    if (pid === undefined) return [];
    const children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8')
      .split(/\s+/)
      .filter(Boolean)
      .map(Number);
    const running = (child: number) => {
      try {
        const stat = readFileSync(`/proc/${child}/stat`, 'utf8');
        const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
        return state !== 'Z' && readlinkSync(`/proc/${child}/exe`) === realpathSync(programPath);
      } catch {
        return false; // gone meanwhile
      }
    };
    return children.filter(running);
  }

  /** Kills the web process of the program this host launched, as a crash of it would. */
  killWebProcess(): void {
    const pid = this.driverProcess.pid;
    if (pid === undefined) return;
    const descendants = (of: number): number[] => {
      try {
        const children = readdirSync(`/proc/${of}/task`).flatMap((task) =>
          readFileSync(`/proc/${of}/task/${task}/children`, 'utf8')
            .split(/\s+/)
            .filter(Boolean)
            .map(Number),
        );
        return children.flatMap((child) => [child, ...descendants(child)]);
      } catch {
        return []; // gone meanwhile
      }
    };
    const webProcesses = descendants(pid).filter((child) => {
      try {
        return readFileSync(`/proc/${child}/cmdline`, 'utf8').includes('WebKitWebProcess');
      } catch {
        return false;
      }
    });
    if (webProcesses.length === 0) throw new Error('no web process to kill');
    for (const child of webProcesses) process.kill(child, 'SIGKILL');
  }

  async stop(): Promise<void> {
    const exited = new Promise((done) => this.driverProcess.once('exit', done));
    this.driverProcess.kill('SIGTERM');
    await exited;
  }
}

class ProgramDriver implements JourneyDriver {
  readonly kind = 'program';
  constructor(private readonly driver: WebDriver) {}

  private async find(css: string, text?: string): Promise<WebElement[]> {
    return (await this.driver.executeScript(
      `return (${shownElements})(arguments[0], arguments[1]);`,
      css,
      text ?? '',
    )) as WebElement[];
  }

  private async one(css: string, text?: string): Promise<WebElement> {
    let found: WebElement | undefined;
    await waitUntil(`${css} ${text ?? ''}`, async () => {
      found = (await this.find(css, text))[0];
      return found !== undefined;
    });
    return found!;
  }

  async waitFor(css: string, text?: string, timeoutMs?: number) {
    await waitUntil(
      `${css} ${text ?? ''}`,
      async () => (await this.find(css, text)).length > 0,
      timeoutMs,
    );
  }

  async waitGone(css: string, text?: string, timeoutMs?: number) {
    await waitUntil(
      `no ${css} ${text ?? ''}`,
      async () => (await this.find(css, text)).length === 0,
      timeoutMs,
    );
  }

  async count(css: string) {
    return (await this.find(css)).length;
  }

  async texts(css: string) {
    return (await this.driver.executeScript(
      `return (${shownTexts})(arguments[0]);`,
      css,
    )) as string[];
  }

  async click(css: string, text?: string) {
    await (await this.one(css, text)).click();
  }

  async contextClick(css: string, text?: string) {
    const element = await this.one(css, text);
    await this.driver.actions().contextClick(element).perform();
  }

  async hover(css: string, text?: string) {
    const element = await this.one(css, text);
    await this.driver.actions().move({ origin: element }).perform();
  }

  async type(css: string, text: string) {
    const element = await this.one(css);
    await element.click();
    // A chord inside element keys loses the keys after it here; the actions API holds Control.
    await this.press({ key: 'a', ctrl: true });
    await element.sendKeys(text);
  }

  async press({ key, ctrl, meta, alt, shift }: Keys) {
    const modifiers = [
      ctrl && Key.CONTROL,
      meta && Key.META,
      alt && Key.ALT,
      shift && Key.SHIFT,
    ].filter((m): m is string => typeof m === 'string');
    let actions = this.driver.actions();
    for (const m of modifiers) actions = actions.keyDown(m);
    // A named key ("Enter") is WebDriver's code for it.
    const code =
      key.length > 1 ? ((Key as unknown as Record<string, string>)[key.toUpperCase()] ?? key) : key;
    actions = actions.keyDown(code).keyUp(code);
    for (const m of modifiers.reverse()) actions = actions.keyUp(m);
    await actions.perform();
  }

  async setFiles(css: string, paths: string[]) {
    // A hidden file input takes files too: WebDriver hands them over without a chooser.
    const [input] = await this.driver.findElements(By.css(css));
    if (!input) throw new Error(`no file input ${css}`);
    await input.sendKeys(paths.join('\n'));
  }

  async script<T>(body: string, ...args: unknown[]) {
    return (await this.driver.executeScript(body, ...args)) as T;
  }

  async screenshot(file: string) {
    // WebKitGTK takes the picture at the page's next paint, and a page with nothing moving
    // never paints again: a dot no one sees changes for a moment so that it does.
    await this.driver.executeScript(repaintForAMoment);
    const picture = await within(this.driver.takeScreenshot(), 'screenshot');
    writeFileSync(file, Buffer.from(picture, 'base64'));
  }

  async reload() {
    await this.driver.navigate().refresh();
  }

  async close() {
    await this.driver.quit().catch(() => undefined);
  }
}

// ---- the built page in Chromium ------------------------------------------------------------------

/** A fresh Chromium profile on the page at `origin`. */
export async function launchChromium(origin: string): Promise<JourneyDriver> {
  const profile = mkdtempSync(join(tmpdir(), 'keldrin-journey-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    viewport: { width: 1280, height: 800 },
  });
  context.setDefaultTimeout(waitMs);
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`${origin}/`);
  return new ChromiumDriver(context, page, profile);
}

class ChromiumDriver implements JourneyDriver {
  readonly kind = 'chromium';
  constructor(
    private readonly context: BrowserContext,
    readonly page: Page,
    private readonly profile: string,
  ) {}

  private locate(css: string, text?: string) {
    const all = this.page.locator(css, text ? { hasText: text } : {});
    return all.locator('visible=true').first();
  }

  async waitFor(css: string, text?: string, timeoutMs = waitMs) {
    await this.locate(css, text).waitFor({ state: 'visible', timeout: timeoutMs });
  }

  async waitGone(css: string, text?: string, timeoutMs = waitMs) {
    await waitUntil(
      `no ${css} ${text ?? ''}`,
      async () => (await this.count(css, text)) === 0,
      timeoutMs,
    );
  }

  async count(css: string, text = '') {
    return this.page.evaluate<number>(
      `(${shownElements})(${JSON.stringify(css)}, ${JSON.stringify(text)}).length`,
    );
  }

  async texts(css: string) {
    return this.page.evaluate<string[]>(`(${shownTexts})(${JSON.stringify(css)})`);
  }

  async click(css: string, text?: string) {
    await this.locate(css, text).click();
  }

  async contextClick(css: string, text?: string) {
    await this.locate(css, text).click({ button: 'right' });
  }

  async hover(css: string, text?: string) {
    await this.locate(css, text).hover();
  }

  async type(css: string, text: string) {
    const field = this.locate(css);
    await field.click();
    await field.press('Control+A');
    await field.pressSequentially(text);
  }

  async press({ key, ctrl, meta, alt, shift }: Keys) {
    const chord = [
      ctrl && 'Control',
      meta && 'Meta',
      alt && 'Alt',
      shift && 'Shift',
      key.length > 1 ? key : key.toUpperCase(),
    ];
    await this.page.keyboard.press(chord.filter(Boolean).join('+'));
  }

  async setFiles(css: string, paths: string[]) {
    await this.page.locator(css).first().setInputFiles(paths);
  }

  async script<T>(body: string, ...args: unknown[]) {
    return (await this.page.evaluate(
      ([source, values]) => new Function(source as string)(...(values as unknown[])),
      [body, args] as const,
    )) as T;
  }

  async screenshot(file: string) {
    await this.page.screenshot({ path: file });
  }

  async reload() {
    await this.page.reload();
  }

  async close() {
    await this.context.close();
    rmSync(this.profile, { recursive: true, force: true });
  }
}
