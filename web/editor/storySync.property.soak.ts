// The story sync's property (storySync.property.test.ts) over many more random runs:
// STORY_PROPERTY_RUNS (default 20000), STORY_PROPERTY_SEED to repeat a run.
import fc from 'fast-check';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { runScenario, scenarioArbitrary } from '../test-support/storySyncModel.ts';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it('after quiescence the server holds every edit once, and the journal is empty', async () => {
  const seed = process.env.STORY_PROPERTY_SEED;
  await fc.assert(
    fc.asyncProperty(scenarioArbitrary, async (scenario) => {
      expect(await runScenario(scenario)).toEqual([]);
    }),
    {
      numRuns: Number(process.env.STORY_PROPERTY_RUNS ?? 20_000),
      ...(seed === undefined ? {} : { seed: Number(seed) }),
    },
  );
});
