import {
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  type Ref,
  type TextareaHTMLAttributes,
} from 'react';
import { leadingCharacter, opticalIndent } from './opticalIndent.ts';
import { useFontsReady } from './useFontsReady.ts';

const sizesByContent =
  typeof CSS !== 'undefined' && CSS.supports?.('field-sizing', 'content') === true;

type Props = TextareaHTMLAttributes<HTMLTextAreaElement> & { ref?: Ref<HTMLTextAreaElement> };

/** The field as tall as its text at its present width. */
function fitHeight(element: HTMLTextAreaElement): void {
  element.style.height = 'auto';
  element.style.height = `${element.scrollHeight}px`;
}

/** A text area that grows with its content, with the first letter's ink on the field's edge. */
export function AutosizeTextarea({ className, style, ref, ...attributes }: Props) {
  const field = useRef<HTMLTextAreaElement>(null);
  useImperativeHandle(ref, () => field.current as HTMLTextAreaElement);
  const fontsReady = useFontsReady();
  const { value, placeholder } = attributes;

  // Before paint, so the indent never visibly jumps; again once the web fonts are in.
  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    const indent = opticalIndent(element, leadingCharacter(value, placeholder));
    element.style.textIndent = `${indent}px`;
    if (!sizesByContent) fitHeight(element);
  }, [value, placeholder, fontsReady]);

  // A narrower or wider column wraps the same text into more or fewer lines: measured again in
  // the frame the width changed, before it is painted. Its own height changes are not heard.
  useEffect(() => {
    const element = field.current;
    if (sizesByContent || !element || typeof ResizeObserver === 'undefined') return;
    let width = element.clientWidth;
    const observer = new ResizeObserver(() => {
      if (element.clientWidth === width) return;
      width = element.clientWidth;
      fitHeight(element);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  return (
    <textarea
      rows={1}
      spellCheck
      autoComplete="off"
      {...attributes}
      ref={field}
      className={`autosize flex-none ${className ?? ''}`}
      style={style}
    />
  );
}
