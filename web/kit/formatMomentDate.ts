// Making a date formatter costs close to a millisecond, which a list of hundreds of cards
// cannot pay once per card: one is kept, and made again only when the local zone's offsets
// (in winter and in summer) show that the zone has changed.
let formatter: { zone: string; format: Intl.DateTimeFormat } | undefined;

function zoneSignature(): string {
  const year = new Date().getFullYear();
  return `${new Date(year, 0, 1).getTimezoneOffset()}/${new Date(year, 6, 1).getTimezoneOffset()}`;
}

/** "[ Mar 5, 2025 ]" in the local time zone; a value that is no date keeps the brackets. */
export function formatMomentDate(timestamp: string | number | Date): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return '[ Invalid Date ]';
  const zone = zoneSignature();
  if (formatter?.zone !== zone) {
    formatter = {
      zone,
      format: new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' }),
    };
  }
  return `[ ${formatter.format.format(date)} ]`;
}
