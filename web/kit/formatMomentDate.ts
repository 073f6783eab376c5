/** "[ Mar 5, 2025 ]" in the local time zone; a value that is no date keeps the brackets. */
export function formatMomentDate(timestamp: string | number | Date): string {
  const text = new Date(timestamp).toLocaleDateString('en-US', {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
  });
  return `[ ${text} ]`;
}
