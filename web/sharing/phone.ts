// Phone numbers as the invitation form sends them ("+" and digits) and as the page shows them.

const asciiDigits = (text: string): string => text.replace(/[^0-9]/g, '');

/** A number as "+" followed by digits, or undefined when the text holds no usable number. */
export function normalizePhone(text: string | null | undefined): string | undefined {
  if (!text) return undefined;
  const trimmed = text.trim();
  if (trimmed.startsWith('+')) {
    const digits = asciiDigits(trimmed.slice(1));
    return digits.length >= 2 ? `+${digits}` : undefined;
  }
  const digits = asciiDigits(trimmed);
  if (digits.length < 2) return undefined;
  // Ten digits are a North American number without its country code.
  return digits.length === 10 ? `+1${digits}` : `+${digits}`;
}

/** The display text of a number: North American numbers grouped, others as stored. */
export function formatPhone(text: string | null | undefined): string {
  if (!text) return '';
  const digits = asciiDigits(text);
  if (digits.length === 11 && digits.startsWith('1')) {
    return `+1 ${digits.slice(1, 4)} ${digits.slice(4, 7)} ${digits.slice(7)}`;
  }
  if (text.startsWith('+')) return text;
  return `+${digits}`;
}
