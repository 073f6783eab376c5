// "[ Mar 5, 2025 ]" reads the same wherever the program runs, so it is put together from the
// local date's parts: a locale-aware formatter would load the platform's locale data into the
// page for this one text (about 2 MB, measured), and making one costs close to a
// millisecond.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "[ Mar 5, 2025 ]" in the local time zone; a value that is no date keeps the brackets. */
export function formatMomentDate(timestamp: string | number | Date): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return '[ Invalid Date ]';
  return `[ ${MONTHS[date.getMonth()]} ${date.getDate()}, ${date.getFullYear()} ]`;
}
