// The size the title renderer draws a text clip at, asked of the back end
// once its styling rests. The inspector shows it and the Program monitor
// draws the text's box from it; both ask through here, so one request
// serves both while the styling is the same.

import { useEffect, useState } from "react";
import { api } from "../api/commands";
import type { TextItem } from "../api/records";
import { measureRequest, type TextDressing, type TextRasterMeasure } from "./style";

/** How long the styling must rest before it is measured: a burst of typing asks once. */
const REST_MS = 150;

const asked = new Map<string, Promise<TextRasterMeasure>>();

function measure(request: string): Promise<TextRasterMeasure> {
  let answer = asked.get(request);
  if (!answer) {
    answer = api.measureTextRaster(JSON.parse(request));
    // A failed answer is asked again next time; only the newest few are kept.
    answer.catch(() => asked.delete(request));
    asked.set(request, answer);
    while (asked.size > 16) asked.delete(asked.keys().next().value!);
  }
  return answer;
}

/** The drawn size of the clip's text as styled now; null while it is being measured or could not be. */
export function useMeasuredText(clip: (TextItem & TextDressing) | null): TextRasterMeasure | null {
  const [size, setSize] = useState<TextRasterMeasure | null>(null);
  const request = clip ? JSON.stringify(measureRequest(clip)) : "";
  useEffect(() => {
    let current = true;
    // The size drawn for the words before is not this one's.
    setSize(null);
    if (!request) return;
    const wait = window.setTimeout(() => {
      measure(request).then(
        (m) => current && setSize(m),
        () => current && setSize(null),
      );
    }, REST_MS);
    return () => {
      current = false;
      window.clearTimeout(wait);
    };
  }, [request]);
  return size;
}
