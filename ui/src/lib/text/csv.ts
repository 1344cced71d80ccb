// The interface's one CSV reader: quoted fields may hold commas, line breaks
// and doubled quotes; rows whose every field is blank are dropped.

export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let inQuotes = false;
  const source = text.replace(/\r\n?/g, "\n");

  const endField = () => {
    row.push(field);
    field = "";
  };
  const endRow = () => {
    endField();
    if (row.some((cell) => cell.trim() !== "")) rows.push(row);
    row = [];
  };

  for (let index = 0; index < source.length; index += 1) {
    const char = source[index];
    if (char === '"') {
      if (inQuotes && source[index + 1] === '"') {
        field += '"';
        index += 1;
      } else {
        inQuotes = !inQuotes;
      }
    } else if (char === "," && !inQuotes) {
      endField();
    } else if (char === "\n" && !inQuotes) {
      endRow();
    } else {
      field += char;
    }
  }
  endRow();
  return rows;
}

/** One CSV row; a field holding a comma, quote or line break is quoted, its quotes doubled. */
export function formatCsvRow(fields: readonly string[]): string {
  return fields.map((field) => (/[",\n\r]/.test(field) ? `"${field.replace(/"/g, '""')}"` : field)).join(",");
}
