// A failure in words, next to what failed.

export function ErrorText({ message, id }: { message: string | undefined | null; id?: string }) {
  if (!message) return null;
  return (
    <p className="error-text" role="alert" id={id} data-error="true">
      {message}
    </p>
  );
}
