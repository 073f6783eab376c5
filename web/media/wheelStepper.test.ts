import { describe, expect, it } from 'vitest';
import { createWheelStepper, feedWheel } from './wheelStepper.ts';

type Event = [deltaX: number, deltaY: number, at: number];

// Each row feeds its events to a fresh stepper and lists what each one answered.
const cases: [string, Event[], ReturnType<typeof feedWheel>[]][] = [
  [
    'mainly vertical events are left alone',
    [
      [30, 30, 0],
      [10, -50, 1],
    ],
    [null, null],
  ],
  [
    'exactly 40 does not step, 41 does',
    [
      [40, 0, 0],
      [1, 0, 1],
    ],
    [0, 1],
  ],
  [
    'negative distance steps back',
    [
      [-25, 3, 0],
      [-25, 0, 5],
    ],
    [0, -1],
  ],
  ['one large event steps once', [[300, 0, 0]], [1]],
  [
    'events inside the lock are swallowed and not gathered',
    [
      [50, 0, 0],
      [50, 0, 100],
      [50, 0, 200],
      [50, 0, 300],
      [30, 0, 540],
      [11, 0, 600],
    ],
    [1, 0, 0, 0, 0, 1],
  ],
  [
    'each swallowed event pushes the lock to 120 ms after itself',
    [
      [50, 0, 0],
      [5, 0, 390],
      [5, 0, 500],
      [50, 0, 619],
      [50, 0, 740],
    ],
    [1, 0, 0, 0, 1],
  ],
  [
    'distance below the threshold does not decay and counts either sign',
    [
      [30, 0, 0],
      [-20, 0, 10_000],
      [31, 0, 20_000],
    ],
    [0, 0, 1],
  ],
];

describe('feedWheel', () => {
  it.each(cases)('%s', (_name, events, answers) => {
    const stepper = createWheelStepper();
    expect(events.map(([x, y, at]) => feedWheel(stepper, x, y, at))).toEqual(answers);
  });

  it('leaves the stepper untouched by vertical events', () => {
    const stepper = createWheelStepper();
    feedWheel(stepper, 20, 0, 0);
    feedWheel(stepper, 5, 80, 1);
    expect(stepper).toEqual({ acc: 20, lockedUntil: 0 });
  });
});
