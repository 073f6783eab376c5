// The story sync, the title and media autosave and their journal hold every edit through
// failed, hung and lost-reply saves, restarts, another device's edits (of the story, the title
// and the photos, their order included, stamped from its own clock and to the microsecond), a
// backend that takes no attempt ids, and an ended session: a property over random runs
// against a fake server (test-support/storySyncModel.ts). More runs: `make soak-editor`
// (storySync.property.soak.ts), or STORY_PROPERTY_RUNS.
import fc from 'fast-check';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { runScenario, scenarioArbitrary, type Scenario } from '../test-support/storySyncModel.ts';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it('after quiescence the server holds every edit once, from here and elsewhere, and the journal is empty', async () => {
  await fc.assert(
    fc.asyncProperty(scenarioArbitrary, async (scenario) => {
      expect(await runScenario(scenario)).toEqual([]);
    }),
    // One fixed set of runs, so that a run of the whole suite says the same each time; the soak
    // (`make soak-editor`) and STORY_PROPERTY_SEED explore others.
    {
      numRuns: Number(process.env.STORY_PROPERTY_RUNS ?? 400),
      seed: Number(process.env.STORY_PROPERTY_SEED ?? 20261218),
    },
  );
}, 120_000);

// Runs the property found failing, kept as plain cases.
const found: [string, Scenario][] = [
  [
    "a lost save's text deleted on the other device",
    {
      steps: [
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 16000 },
        { kind: 'elsewhere', edit: { at: 0, remove: 1, insert: [] }, feed: false },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [] } },
        { kind: 'signIn' },
        { kind: 'elsewhere', edit: { at: 0, remove: 0, insert: [] }, feed: false },
      ],
      outcomes: ['lostReply', 'serverError'],
    },
  ],
  [
    'characters outside the BMP sharing a first half',
    {
      steps: [
        {
          kind: 'elsewhere',
          edit: { at: 0, remove: 0, insert: [false, false, true, false] },
          feed: false,
        },
        { kind: 'type', edit: { at: 3, remove: 0, insert: [false] } },
        { kind: 'type', edit: { at: 0, remove: 3, insert: [] } },
        { kind: 'elsewhere', edit: { at: 0, remove: 2, insert: [] }, feed: false },
        { kind: 'type', edit: { at: 2, remove: 0, insert: [true] } },
        { kind: 'wait', ms: 0 },
        { kind: 'restart' },
        { kind: 'restart' },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [] } },
        { kind: 'elsewhere', edit: { at: 0, remove: 2, insert: [] }, feed: false },
      ],
      outcomes: ['hungStored'],
    },
  ],
  [
    'a hung save stored, then typing through restarts',
    {
      steps: [
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 5000 },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 40000 },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'restart' },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'restart' },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'restart' },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 40000 },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'restart' },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'restart' },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [] } },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [] } },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 0 },
        { kind: 'wait', ms: 0 },
      ],
      outcomes: ['hungStored', 'hung'],
    },
  ],
  [
    'a lost save, then an ended session while typing',
    {
      steps: [
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 1000 },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 16000 },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 1000 },
        { kind: 'sessionEnds' },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'signIn' },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'sessionEnds' },
        { kind: 'signIn' },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 1000 },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 16000 },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 0 },
        { kind: 'wait', ms: 5000 },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [] } },
        { kind: 'type', edit: { at: 1, remove: 1, insert: [] } },
        { kind: 'elsewhere', edit: { at: 0, remove: 0, insert: [] }, feed: false },
      ],
      outcomes: ['lostReply', 'unsent'],
    },
  ],
  [
    "a closed page's hung save stored after the restart",
    {
      steps: [
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 16000 },
        { kind: 'elsewhere', edit: { at: 0, remove: 0, insert: [] }, feed: false },
        { kind: 'sessionEnds' },
        { kind: 'signIn' },
        { kind: 'restart' },
        { kind: 'wait', ms: 40000 },
        { kind: 'wait', ms: 0 },
        { kind: 'elsewhere', edit: { at: 0, remove: 0, insert: [] }, feed: false },
        { kind: 'wait', ms: 0 },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [] } },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [] } },
      ],
      outcomes: ['hung', 'answered', 'hungStored', 'answered', 'unsent'],
    },
  ],
  [
    'a merge that leaves nothing to send',
    {
      steps: [
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 40000 },
        { kind: 'sessionEnds' },
        { kind: 'elsewhere', edit: { at: 0, remove: 0, insert: [false] }, feed: false },
        { kind: 'signIn' },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'restart' },
        { kind: 'elsewhere', edit: { at: 0, remove: 0, insert: [] }, feed: false },
        { kind: 'wait', ms: 0 },
        { kind: 'wait', ms: 0 },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [] } },
      ],
      outcomes: ['hung', 'hungStored', 'hungStored', 'answered'],
    },
  ],
  [
    "a lost save's text deleted here",
    {
      steps: [
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 40000 },
        { kind: 'type', edit: { at: 0, remove: 1, insert: [] } },
        { kind: 'restart' },
        { kind: 'wait', ms: 0 },
        { kind: 'wait', ms: 0 },
        { kind: 'elsewhere', edit: { at: 0, remove: 0, insert: [] }, feed: false },
        { kind: 'type', edit: { at: 0, remove: 0, insert: [] } },
      ],
      outcomes: ['lostReply'],
    },
  ],
  [
    "a photo added on the phone while this page's list was being written",
    {
      steps: [
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'detailsElsewhere', title: false, feed: false },
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'details', change: { what: 'move', at: 0, to: 1 } },
      ],
      outcomes: ['answered'],
    },
  ],
  [
    "the phone's photo between a restarted page's read and its write",
    {
      steps: [
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'crash' },
        { kind: 'wait', ms: 0 },
      ],
      outcomes: ['serverError', 'answered'],
      racing: [true],
    },
  ],
  [
    'a photo removed again while the write that added it got no answer',
    {
      steps: [
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'details', change: { what: 'remove', at: 0, to: 0 } },
        { kind: 'sessionEnds' },
        { kind: 'wait', ms: 0 },
      ],
      outcomes: ['lostReply'],
    },
  ],
  [
    'a photo added here and moved first while the write that added it hung',
    {
      steps: [
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'details', change: { what: 'move', at: 1, to: 0 } },
        { kind: 'wait', ms: 0 },
        { kind: 'signIn' },
      ],
      outcomes: ['answered', 'hungStored', 'answered'],
    },
  ],
  [
    'a cover chosen on the phone while the moment is merely open, then a title typed here',
    {
      steps: [
        { kind: 'detailsElsewhere', title: false, feed: true },
        { kind: 'detailsElsewhere', title: false, feed: true },
        { kind: 'detailsElsewhere', title: false, feed: false, move: true },
        { kind: 'details', change: { what: 'title', at: 0, to: 0 } },
        { kind: 'wait', ms: 1000 },
      ],
      outcomes: ['answered'],
    },
  ],
  [
    'a lost story save against a backend without attempt ids',
    {
      steps: [
        { kind: 'type', edit: { at: 0, remove: 0, insert: [false] } },
        { kind: 'wait', ms: 1000 },
        { kind: 'wait', ms: 5000 },
      ],
      outcomes: ['lostReply', 'answered'],
      contractOnly: true,
    },
  ],
  [
    'a photo moved here after a restart, the other device’s photo added meanwhile',
    {
      steps: [
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'restart' },
        { kind: 'wait', ms: 40000 },
        { kind: 'secondPage' },
        { kind: 'secondPage' },
        { kind: 'details', change: { what: 'move', at: 3, to: 0 } },
        { kind: 'elsewhere', edit: { at: 0, remove: 0, insert: [] }, feed: false, untiled: false },
        { kind: 'clockBack', ms: 1 },
      ],
      outcomes: ['hungStored', 'hungStored', 'lostReply', 'answered', 'hungStored'],
      racing: [false, false, true],
      contractOnly: false,
    },
  ],
  [
    'photos added here, every reply lost, while the other device adds and picks a cover',
    {
      steps: [
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'detailsElsewhere', title: false, feed: false, move: false },
        { kind: 'details', change: { what: 'move', at: 0, to: 1 } },
        { kind: 'detailsElsewhere', title: false, feed: true, move: true },
        { kind: 'details', change: { what: 'remove', at: 0, to: 0 } },
        { kind: 'details', change: { what: 'title', at: 0, to: 0 } },
        { kind: 'details', change: { what: 'move', at: 0, to: 2 } },
      ],
      outcomes: ['lostReply'],
      racing: [false, false, true],
      contractOnly: false,
    },
  ],
  [
    'a move put back while the write of the move lands unanswered, then a crash',
    {
      steps: [
        { kind: 'details', change: { what: 'title', at: 0, to: 0 } },
        { kind: 'wait', ms: 40000 },
        { kind: 'detailsElsewhere', title: false, feed: true, move: false },
        { kind: 'details', change: { what: 'move', at: 0, to: 1 } },
        { kind: 'sessionEnds' },
        { kind: 'details', change: { what: 'move', at: 0, to: 1 } },
        { kind: 'crash' },
        { kind: 'detailsElsewhere', title: false, feed: false, move: false },
      ],
      outcomes: ['lostReply', 'answered'],
      racing: [false, true, false],
      contractOnly: false,
    },
  ],
  [
    'a title typed here whose write lands unanswered across a restart, the phone renaming twice',
    {
      steps: [
        { kind: 'details', change: { what: 'title', at: 0, to: 0 } },
        { kind: 'wait', ms: 40000 },
        { kind: 'wait', ms: 16000 },
        { kind: 'restart' },
        { kind: 'wait', ms: 40000 },
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'clockBack', ms: 1 },
        { kind: 'crash' },
      ],
      outcomes: [
        'hungStored',
        'hungStored',
        'answered',
        'hungStored',
        'answered',
        'hung',
        'answered',
        'hung',
      ],
      racing: [true, false, true, false, false],
      contractOnly: false,
    },
  ],
  [
    'the other device picks a cover twice while a photo added here waits to be written',
    {
      steps: [
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'restart' },
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'detailsElsewhere', title: false, feed: true, move: true },
        { kind: 'detailsElsewhere', title: false, feed: false, move: true },
      ],
      outcomes: ['answered', 'unsent'],
      racing: [true],
      contractOnly: false,
    },
  ],
  [
    'a photo moved here after a crash, the other device having picked covers after a lost reply',
    {
      steps: [
        { kind: 'details', change: { what: 'title', at: 0, to: 0 } },
        { kind: 'detailsElsewhere', title: false, feed: true, move: false },
        { kind: 'details', change: { what: 'add', at: 0, to: 0 } },
        { kind: 'detailsElsewhere', title: false, feed: false, move: true },
        { kind: 'detailsElsewhere', title: false, feed: false, move: true },
        { kind: 'secondPage' },
        { kind: 'signIn' },
        { kind: 'crash' },
        { kind: 'details', change: { what: 'move', at: 4, to: 8 } },
      ],
      outcomes: ['lostReply', 'lostReply', 'hungStored'],
      racing: [true],
      contractOnly: false,
    },
  ],
];

it.each(found)('%s', async (_, scenario) => {
  expect(await runScenario(scenario)).toEqual([]);
});
