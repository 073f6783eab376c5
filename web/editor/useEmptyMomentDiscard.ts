// Runs the empty-moment rule for the editor controller: emptiness worked out on every change,
// the decision taken when the controller unmounts.
import { useEffect, useRef, useState } from 'react';
import { EmptyMomentDiscard, isMomentEmpty } from './emptyDiscard.ts';

export interface EmptyMomentDiscardInput {
  momentId: string;
  isOwner: boolean;
  title: string;
  story: string;
  /** Media items and uploads in progress together. */
  slideCount: number;
  discardEmpty: (momentId: string) => Promise<boolean>;
  onDiscarded: (momentId: string) => void;
  /** The server kept the moment: something was put in it elsewhere. */
  onKept?: (momentId: string) => void;
  /** Resolves once the editor's closing writes have ended. */
  settled?: () => Promise<unknown>;
}

export function useEmptyMomentDiscard({
  momentId,
  isOwner,
  title,
  story,
  slideCount,
  discardEmpty,
  onDiscarded,
  onKept,
  settled,
}: EmptyMomentDiscardInput): void {
  const calls = useRef({ discardEmpty, onDiscarded, onKept, settled });
  useEffect(() => {
    calls.current = { discardEmpty, onDiscarded, onKept, settled };
  });
  const [rule] = useState(() => new EmptyMomentDiscard({ momentId, isOwner }));

  useEffect(() => {
    rule.setEmpty(isMomentEmpty(title, story, slideCount));
  }, [rule, title, story, slideCount]);

  useEffect(() => {
    rule.setUp();
    return () => {
      void rule.tearDown(calls.current);
    };
  }, [rule]);
}
