// One slide per horizontal wheel or trackpad gesture. Distance is gathered until it passes a
// threshold; after a step every horizontal event is swallowed for a while, and each swallowed
// event pushes the end of that lock a little further, so the tail of a trackpad's inertia never
// counts as a second gesture.

export interface WheelStepper {
  /** Horizontal distance gathered since the last step, signed. */
  acc: number;
  /** Until this time (monotonic milliseconds) every horizontal event is swallowed. */
  lockedUntil: number;
}

export const WHEEL_STEP_DISTANCE = 40;
export const WHEEL_LOCK_MS = 400;
export const WHEEL_TAIL_MS = 120;

export function createWheelStepper(): WheelStepper {
  return { acc: 0, lockedUntil: 0 };
}

/**
 * Feeds one wheel event to the stepper. Answers null for a mainly vertical event (leave it
 * alone, it scrolls what lies beneath), otherwise the step it asks for: −1, +1, or 0 when the
 * event was swallowed or only gathered. Deltas are taken as reported, whatever their unit.
 */
export function feedWheel(
  stepper: WheelStepper,
  deltaX: number,
  deltaY: number,
  now: number,
): -1 | 0 | 1 | null {
  if (Math.abs(deltaX) <= Math.abs(deltaY)) return null;
  if (now < stepper.lockedUntil) {
    stepper.lockedUntil = now + WHEEL_TAIL_MS;
    return 0;
  }
  stepper.acc += deltaX;
  if (Math.abs(stepper.acc) <= WHEEL_STEP_DISTANCE) return 0;
  const step = stepper.acc > 0 ? 1 : -1;
  stepper.acc = 0;
  stepper.lockedUntil = now + WHEEL_LOCK_MS;
  return step;
}
