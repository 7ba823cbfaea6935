      *> The COBOL peer of the comparison: LINE SEQUENTIAL READ of a text
      *> file into an 80-byte record, and in copy mode a WRITE of every
      *> record read to a second file. It prints the records it read and
      *> the seconds of the loop (bench/compare subtracts the time of a
      *> read-only run from a copy run to get the time of the writes).
      *> In write mode the records are read first (the first 4096 kept in
      *> a table) and the loop timed is the WRITEs alone, as many as the
      *> source has records, taking the kept records in turn: the writes'
      *> time without a subtraction.
      *>   peer_lineseq read SOURCE
      *>   peer_lineseq copy SOURCE TARGET
      *>   peer_lineseq write SOURCE TARGET
       IDENTIFICATION DIVISION.
       PROGRAM-ID. peer-lineseq.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT SOURCE-FILE ASSIGN TO DYNAMIC SOURCE-NAME
               ORGANIZATION IS LINE SEQUENTIAL.
           SELECT TARGET-FILE ASSIGN TO DYNAMIC TARGET-NAME
               ORGANIZATION IS LINE SEQUENTIAL.
       DATA DIVISION.
       FILE SECTION.
       FD  SOURCE-FILE.
       01  SOURCE-RECORD PIC X(80).
       FD  TARGET-FILE.
       01  TARGET-RECORD PIC X(80).
       WORKING-STORAGE SECTION.
       01  MODE-WORD   PIC X(8).
       01  SOURCE-NAME PIC X(4096).
       01  TARGET-NAME PIC X(4096).
       01  RECORD-COUNT     PIC 9(12) COMP VALUE 0.
       01  AT-END      PIC X VALUE "N".
       01  STARTED     PIC 9(18) COMP-5.
       01  ENDED       PIC 9(18) COMP-5.
       01  NANOS       PIC 9(18) COMP-5.
       01  SHOWN-COUNT PIC Z(11)9.
       01  SHOWN-NANOS PIC Z(17)9.
       01  KEPT-COUNT  PIC 9(9) COMP-5 VALUE 0.
       01  KEPT-AT     PIC 9(9) COMP-5 VALUE 0.
       01  WRITTEN     PIC 9(12) COMP-5 VALUE 0.
       01  KEPT-TABLE.
           05  KEPT-RECORD PIC X(80) OCCURS 4096 TIMES.
       PROCEDURE DIVISION.
           ACCEPT MODE-WORD FROM ARGUMENT-VALUE
           ACCEPT SOURCE-NAME FROM ARGUMENT-VALUE
           IF MODE-WORD = "copy" OR MODE-WORD = "write"
               ACCEPT TARGET-NAME FROM ARGUMENT-VALUE
           END-IF
           IF MODE-WORD = "write"
               PERFORM WRITE-KEPT-RECORDS
               STOP RUN
           END-IF
           OPEN INPUT SOURCE-FILE
           IF MODE-WORD = "copy"
               OPEN OUTPUT TARGET-FILE
           END-IF
           CALL "qor_peer_clock" USING STARTED
           PERFORM UNTIL AT-END = "Y"
               READ SOURCE-FILE
                   AT END
                       MOVE "Y" TO AT-END
                   NOT AT END
                       ADD 1 TO RECORD-COUNT
                       IF MODE-WORD = "copy"
                           WRITE TARGET-RECORD FROM SOURCE-RECORD
                       END-IF
               END-READ
           END-PERFORM
           CALL "qor_peer_clock" USING ENDED
           CLOSE SOURCE-FILE
           IF MODE-WORD = "copy"
               CLOSE TARGET-FILE
           END-IF
           PERFORM REPORT-RUN
           STOP RUN.

       WRITE-KEPT-RECORDS.
           OPEN INPUT SOURCE-FILE
           PERFORM UNTIL AT-END = "Y"
               READ SOURCE-FILE
                   AT END
                       MOVE "Y" TO AT-END
                   NOT AT END
                       ADD 1 TO RECORD-COUNT
                       IF KEPT-COUNT < 4096
                           ADD 1 TO KEPT-COUNT
                           MOVE SOURCE-RECORD
                               TO KEPT-RECORD (KEPT-COUNT)
                       END-IF
               END-READ
           END-PERFORM
           CLOSE SOURCE-FILE
           OPEN OUTPUT TARGET-FILE
           CALL "qor_peer_clock" USING STARTED
           PERFORM UNTIL WRITTEN >= RECORD-COUNT
               ADD 1 TO KEPT-AT
               IF KEPT-AT > KEPT-COUNT
                   MOVE 1 TO KEPT-AT
               END-IF
               WRITE TARGET-RECORD FROM KEPT-RECORD (KEPT-AT)
               ADD 1 TO WRITTEN
           END-PERFORM
           CALL "qor_peer_clock" USING ENDED
           CLOSE TARGET-FILE
           PERFORM REPORT-RUN.

       REPORT-RUN.
           COMPUTE NANOS = ENDED - STARTED
           MOVE RECORD-COUNT TO SHOWN-COUNT
           MOVE NANOS TO SHOWN-NANOS
           DISPLAY "records=" FUNCTION TRIM(SHOWN-COUNT)
               " nanoseconds=" FUNCTION TRIM(SHOWN-NANOS).
