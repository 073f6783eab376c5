// Whether a save has waited for the server longer than a person expects a save to take.
import { useEffect, useState } from 'react';

export const UNSAVED_NOTICE_AFTER_MS = 3000;

export interface WaitingSaver {
  readonly waitingSince: number | undefined;
  subscribeStatus: (listener: () => void) => () => void;
}

export function useSaveLate(saver: WaitingSaver): boolean {
  const [late, setLate] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      const since = saver.waitingSince;
      const left = since === undefined ? Infinity : since + UNSAVED_NOTICE_AFTER_MS - Date.now();
      setLate(left <= 0);
      if (left > 0 && left !== Infinity) timer = setTimeout(check, left);
    };
    check();
    const stop = saver.subscribeStatus(check);
    return () => {
      stop();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [saver]);
  return late;
}
