// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readFormFields } from '../forms/forms';
import { CORE_SIGNATURE_FIELD, firstPageText, formPdf, pdfsigReport, qpdfCheck } from '../forms/testPdfs';
import { signedFieldNames, withoutSignatures } from './signed';

describe('a redacted output of a signed document', () => {
  it('is made from the bytes without their signature: no reader finds one, the page and the other fields stay', async () => {
    const signed = await formPdf({ kinds: ['text'], signature: 'signed' });
    expect(await signedFieldNames(signed)).toEqual([CORE_SIGNATURE_FIELD]);
    expect(pdfsigReport(signed)).toMatch(/Signature #1/);
    const unsigned = await withoutSignatures(signed);
    expect(pdfsigReport(unsigned)).not.toMatch(/Signature #1/);
    expect(await signedFieldNames(unsigned)).toEqual([]);
    expect((await readFormFields(unsigned)).fields.map((f) => f.name)).toEqual(['name']);
    expect(firstPageText(unsigned)).toContain('Form');
    qpdfCheck(unsigned);
    // A document without a signature is left as it is.
    const plain = await formPdf({ kinds: ['text'] });
    expect(await withoutSignatures(plain)).toBe(plain);
  });
});
