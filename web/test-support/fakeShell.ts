// A stand-in for the native shell's bridge object in unit tests: records every command call
// and answers it from the handlers a test gives. A handler that throws makes the call reject
// with what it threw, as the shell rejects with the command's error text.
import type { KeldrinBridge } from '../shell/api/core.ts';

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  readonly calls: ShellCall[];
  /** Names of the commands called, in order. */
  commands(): string[];
  handle(cmd: string, handler: CommandHandler): void;
  /** Runs a callback the page registered, as the shell does for events and channels. */
  runCallback(id: number, value: unknown): void;
  /** Runs the page's quit handlers, as the shell does before the program quits. */
  quit(): Promise<null>;
  uninstall(): void;
}

export function installFakeShell(handlers: Record<string, CommandHandler> = {}): FakeShell {
  const table = new Map(Object.entries(handlers));
  const calls: ShellCall[] = [];
  const callbacks = new Map<number, (value: unknown) => void>();
  let nextCallbackId = 1;
  const quitHandlers = new Set<{ handler: () => unknown }>();
  const bridge: KeldrinBridge = {
    async invoke(cmd, args) {
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    transformCallback(callback) {
      const id = nextCallbackId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback: (id) => void callbacks.delete(id),
    deliver(ids, value) {
      for (const id of ids) callbacks.get(id)?.(value);
    },
    onQuit(handler) {
      const entry = { handler };
      quitHandlers.add(entry);
      return () => void quitHandlers.delete(entry);
    },
    async runQuitHandlers() {
      await Promise.allSettled([...quitHandlers].map(async ({ handler }) => handler()));
      return null;
    },
  };
  window.__KELDRIN__ = bridge;
  return {
    calls,
    commands: () => calls.map((call) => call.cmd),
    handle: (cmd, handler) => void table.set(cmd, handler),
    runCallback: (id, value) => bridge.deliver([id], value),
    quit: () => bridge.runQuitHandlers(),
    uninstall() {
      delete window.__KELDRIN__;
    },
  };
}

/** A keychain kept in a map, answering the three native storage commands. */
export function fakeKeychain(items = new Map<string, string>()): Record<string, CommandHandler> {
  return {
    secure_get: ({ key }) => items.get(String(key)) ?? null,
    secure_set: ({ key, value }) => void items.set(String(key), String(value)),
    secure_delete: ({ key }) => void items.delete(String(key)),
  };
}
