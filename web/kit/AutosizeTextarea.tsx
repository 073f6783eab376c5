import {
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
    if (!sizesByContent) {
      element.style.height = 'auto';
      element.style.height = `${element.scrollHeight}px`;
    }
  }, [value, placeholder, fontsReady]);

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
