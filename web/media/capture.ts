// A photo's capture time from its EXIF date tags, read as raw texts: with its own offset when
// the file has one, else as the computer's local time, else the file's modification time.
// The EXIF reader is loaded when the first photo is read, not with the main window.

// exifr names the DateTime tag (0x0132) ModifyDate.
const DATE_TAGS = ['DateTimeOriginal', 'OffsetTimeOriginal', 'ModifyDate', 'OffsetTime'] as const;
type DateTags = Partial<Record<(typeof DATE_TAGS)[number], unknown>>;

const DATE_PATTERN = /^(\d{4}):(\d{2}):(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/;
const OFFSET_PATTERN = /^[+-]\d{2}:\d{2}$/;

function firstText(...values: unknown[]): string | undefined {
  return values.find((value): value is string => typeof value === 'string' && value !== '');
}

async function readDateTags(file: Blob): Promise<DateTags | undefined> {
  try {
    const { default: exifr } = await import('exifr');
    const tags: unknown = await exifr.parse(file, {
      pick: [...DATE_TAGS],
      reviveValues: false,
      translateValues: false,
    });
    return typeof tags === 'object' && tags !== null ? (tags as DateTags) : undefined;
  } catch {
    return undefined;
  }
}

// Local wall-clock fields to a time; out-of-range fields (cameras write all zeros) give none
// rather than a date rolled over into another month or century.
function localTime(fields: number[]): Date | undefined {
  const [year, month, day, hour, minute, second] = fields as [
    number,
    number,
    number,
    number,
    number,
    number,
  ];
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return undefined;
  }
  const date = new Date(2000, month - 1, day, hour, minute, second);
  date.setFullYear(year);
  if (Number.isNaN(date.getTime()) || date.getDate() !== day) return undefined;
  return date;
}

function modifiedTime(file: Blob): string {
  const lastModified = (file as Partial<File>).lastModified;
  return new Date(typeof lastModified === 'number' ? lastModified : Date.now()).toISOString();
}

export async function readCaptureDate(file: Blob): Promise<string> {
  const tags = await readDateTags(file);
  if (!tags) return modifiedTime(file);
  const dateText = firstText(tags.DateTimeOriginal, tags.ModifyDate);
  const match = dateText === undefined ? null : DATE_PATTERN.exec(dateText);
  if (!match) return modifiedTime(file);
  const [, year, month, day, hour, minute, second] = match as unknown as string[];
  const offset = firstText(tags.OffsetTimeOriginal, tags.OffsetTime);
  if (offset !== undefined && OFFSET_PATTERN.test(offset)) {
    return `${year}-${month}-${day}T${hour}:${minute}:${second}${offset}`;
  }
  const local = localTime([year, month, day, hour, minute, second].map(Number));
  return local ? local.toISOString() : modifiedTime(file);
}
