// Runs the wheel-stepping rule for every wheel event on an element. The listener is registered
// as non-passive so that it may cancel the horizontal events it handles; mainly vertical ones
// are never touched and scroll what lies beneath. The stepper lives as long as the component.
import { useEffect, useEffectEvent, useRef, type RefObject } from 'react';
import { createWheelStepper, feedWheel } from './wheelStepper.ts';

export function useWheelStepping(
  target: RefObject<HTMLElement | null>,
  onStep: (direction: -1 | 1) => void,
  { cancel }: { cancel: boolean },
): void {
  const stepper = useRef(createWheelStepper());
  const step = useEffectEvent(onStep);
  useEffect(() => {
    const element = target.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      const answer = feedWheel(stepper.current, event.deltaX, event.deltaY, performance.now());
      if (answer === null) return;
      if (cancel) event.preventDefault();
      if (answer !== 0) step(answer);
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [target, cancel]);
}
